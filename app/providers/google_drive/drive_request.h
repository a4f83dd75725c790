#pragma once

#include <QByteArray>
#include <QNetworkRequest>

namespace tarnwick {

// A Drive request built but not sent.
struct DriveRequest {
    QByteArray method;
    QNetworkRequest request;
    QByteArray body;
};

} // namespace tarnwick
