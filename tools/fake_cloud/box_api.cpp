#include "tools/fake_cloud/box_api.h"

#include "tools/fake_cloud/box_errors.h"
#include "tools/fake_cloud/cloud_state.h"

namespace tarnwick::fakecloud {

BoxApi::BoxApi(CloudState& state, const QString& clientSecret)
    : m_oauth(state, clientSecret)
    , m_backend(state, m_oauth)
    , m_users(state)
    , m_items(state)
    , m_folders(state)
    , m_files(state)
    , m_downloads(state, m_settings)
    , m_uploads(state)
    , m_sessions(state, m_settings)
    , m_control(state)
{
    state.persistence.addEntry(
        QStringLiteral("boxBackendSessions"), [this] { return m_backend.saveSessions(); },
        [this](const QJsonValue& value) { m_backend.loadSessions(value.toObject()); });
}

void BoxApi::registerRoutes(Router& router)
{
    const ErrorWriter errors = box::writeFault;
    m_users.registerOn(router, apiHost, errors);
    m_items.registerOn(router, apiHost, errors);
    m_folders.registerOn(router, apiHost, errors);
    m_files.registerOn(router, apiHost, errors);
    m_downloads.registerOn(router, apiHost, errors);
    // Sessions before the one-request uploads: "/files/upload_sessions" must not be read as a file id.
    m_sessions.registerOn(router, uploadHost, errors);
    m_uploads.registerOn(router, uploadHost, errors);
    m_oauth.registerOn(router, apiHost);
    m_backend.registerOn(router);
    m_settings.registerOn(router);
    m_control.registerOn(router);
}

void BoxApi::describeEndpoints(const HostUrl& hostUrl, QJsonObject& document) const
{
    const QString api = QString::fromStdString(hostUrl(apiHost));
    document.insert(QStringLiteral("boxApi"), api);
    document.insert(QStringLiteral("boxUpload"), QString::fromStdString(hostUrl(uploadHost)));
    document.insert(QStringLiteral("boxOAuthAuthorize"),
        QString(QString::fromStdString(hostUrl(BoxOAuth::accountHost)) + QStringLiteral("/api/oauth2/authorize")));
    document.insert(QStringLiteral("boxOAuthToken"), QString(api + QStringLiteral("/oauth2/token")));
    document.insert(QStringLiteral("boxTokenExchange"), QString::fromStdString(hostUrl(BoxTokenExchange::host)));
}

void BoxApi::reset()
{
    m_settings.reset();
    m_oauth.reset();
    m_backend.reset();
    m_downloads.reset();
}

} // namespace tarnwick::fakecloud
