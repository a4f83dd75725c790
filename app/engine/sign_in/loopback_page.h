#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwick {

// A short page a loopback listener answers a browser with, and the whole HTTP response that carries it.
struct LoopbackPage {
    int status = 200;
    QString text;

    // The status line, the headers and the page. The connection closes after it, and the browser keeps no copy: the
    // address it was fetched from carried a one-time answer.
    QByteArray response() const;
};

} // namespace tarnwick
