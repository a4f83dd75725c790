#include "tools/fake_cloud/dropbox_api.h"

#include "tools/fake_cloud/dropbox_errors.h"

namespace tarnwick::fakecloud {

DropboxApi::DropboxApi(CloudState& state)
    : m_oauth(state, m_settings)
    , m_account(state)
    , m_files(state)
    , m_list(state, m_settings)
    , m_sessions(state)
    , m_content(state, m_sessions)
    , m_control(state, m_settings, m_sessions)
{
}

void DropboxApi::registerRoutes(Router& router)
{
    const ErrorWriter errors = dropboxErrors::writeFault;
    m_oauth.registerOn(router, webHost, apiHost);
    m_account.registerOn(router, apiHost, errors);
    m_files.registerOn(router, apiHost, errors);
    m_list.registerOn(router, apiHost, errors);
    m_content.registerOn(router, contentHost, errors);
    m_sessions.registerOn(router, contentHost, errors);
    m_control.registerOn(router);
}

void DropboxApi::describeEndpoints(const HostUrl& hostUrl, QJsonObject& document) const
{
    const QString api = QString::fromStdString(hostUrl(apiHost));
    document.insert(QStringLiteral("dropboxApi"), api);
    document.insert(QStringLiteral("dropboxContent"), QString::fromStdString(hostUrl(contentHost)));
    document.insert(QStringLiteral("dropboxOAuthAuthorize"),
        QString(QString::fromStdString(hostUrl(webHost)) + QStringLiteral("/oauth2/authorize")));
    document.insert(QStringLiteral("dropboxOAuthToken"), QString(api + QStringLiteral("/oauth2/token")));
}

void DropboxApi::reset()
{
    m_settings.reset();
    m_sessions.reset();
}

} // namespace tarnwick::fakecloud
