#include "app/services/errors/network_request_error.h"

namespace tarnwick {

NetworkRequestError NetworkRequestError::fromReply(QNetworkReply::NetworkError error, const QString& description)
{
    switch (error) {
    case QNetworkReply::HostNotFoundError:
        return { cannotFindHost, description };
    case QNetworkReply::ConnectionRefusedError:
        return { cannotConnectToHost, description };
    case QNetworkReply::RemoteHostClosedError:
        return { networkConnectionLost, description };
    case QNetworkReply::TimeoutError:
        return { timedOut, description };
    case QNetworkReply::OperationCanceledError:
        return { cancelled, description };
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return { notConnectedToInternet, description };
    default:
        return { unknown, description };
    }
}

} // namespace tarnwick
