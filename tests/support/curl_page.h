#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

namespace tarnwick::test {

// What curl, as an independent HTTP client, got from one plain-HTTP address: its exit code (0 only for a complete
// response: a connection closed early or a body shorter than announced fails), the status and the body.
struct CurlPage {
    int curlExit = -1;
    int status = 0;
    QByteArray body;

    bool isCompletePage() const { return curlExit == 0 && status == 200 && !body.isEmpty(); }

    // Fetches `url` with curl (GET, no redirects followed), without blocking the event loop.
    static QCoro::Task<CurlPage> fetch(QUrl url);
};

} // namespace tarnwick::test
