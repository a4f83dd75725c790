#pragma once

namespace tarnwick::fakecloud {

// Aborts the TCP connection between our `localPort` and the peer's `remotePort` with a reset, as a dropped network
// link would. The descriptor stays open and owned by the HTTP server, whose next read or write then fails, so
// nothing is closed twice. Returns false when no such connection is found.
bool resetConnection(int localPort, int remotePort);

} // namespace tarnwick::fakecloud
