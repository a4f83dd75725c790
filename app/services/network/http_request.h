#pragma once

#include <QByteArray>
#include <QNetworkRequest>

namespace tarnwick {

// An HTTP request built but not sent.
struct HttpRequest {
    QByteArray method;
    QNetworkRequest request;
    QByteArray body;
};

} // namespace tarnwick
