#pragma once

#include <QUrl>

namespace tarnwick::fakecloud {

// An installed application's redirect URI: plain HTTP to the loopback interface on a port, without a fragment.
bool isLoopbackRedirect(const QUrl& url);

} // namespace tarnwick::fakecloud
