#include "core/platform/provider_network.h"

#include "core/platform/endpoints.h"

#include <QNetworkAccessManager>
#include <QThread>

namespace tarnwick {

QNetworkAccessManager& ProviderNetwork::session()
{
    thread_local QNetworkAccessManager* manager = nullptr;
    if (!manager) {
        manager = new QNetworkAccessManager();
        QObject::connect(QThread::currentThread(), &QThread::finished, manager, &QObject::deleteLater);
    }
    return *manager;
}

QNetworkRequest ProviderNetwork::request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(Endpoints::shared().sslConfigurationFor(url));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

} // namespace tarnwick
