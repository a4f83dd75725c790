#pragma once

#include <set>

namespace tarnwick::fakecloud {

// Aborts the TCP connection between our `localPort` and the peer's `remotePort` with a reset, as a dropped network
// link would. The descriptor stays open and owned by the HTTP server, whose next read or write then fails, so
// nothing is closed twice. Returns false when no such connection is found.
bool resetConnection(int localPort, int remotePort);

// The same once the peer has acknowledged every byte already written (waiting at most a few seconds): a reset
// throws away what is still queued to be sent, and a test that cuts a reply after N bytes needs all N to arrive.
bool resetConnectionOnceSent(int localPort, int remotePort);

// Shuts down every accepted connection on one of `localPorts`, so that workers waiting on idle keep-alive
// connections return at once (when the fake stops, or a test wants its clients' kept connections closed). The server
// still closes the descriptors itself. Answers how many connections were shut down.
int shutDownConnections(const std::set<int>& localPorts);

} // namespace tarnwick::fakecloud
