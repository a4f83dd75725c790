#include "tools/fake_cloud/box_token_exchange.h"

#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/box_oauth.h"
#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/control_body.h"
#include "tools/fake_cloud/google_oauth_api.h"
#include "tools/fake_cloud/ids.h"
#include "tools/fake_cloud/json_body.h"
#include "tools/fake_cloud/oauth_authorization.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace tarnwick::fakecloud {

namespace {

const QString appFolderName = QStringLiteral(".tarnwick");

// The app URI a state names: the "redirect_uri" of its Base64 JSON; empty when the state does not read so.
QString stateRedirect(const QString& state)
{
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(state.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || state.isEmpty())
        return {};
    return QJsonDocument::fromJson(*decoded).object().value(QStringLiteral("redirect_uri")).toString();
}

// An app URI matches an allowed one in scheme and host (in any letter case), port and path, with nothing more.
bool isAllowed(const QString& candidate, const QStringList& allowed)
{
    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return false;
    for (const QString& entry : allowed) {
        const QUrl allowedUrl(entry, QUrl::StrictMode);
        if (url.scheme().compare(allowedUrl.scheme(), Qt::CaseInsensitive) == 0
            && url.host().compare(allowedUrl.host(), Qt::CaseInsensitive) == 0 && url.port() == allowedUrl.port()
            && url.path() == allowedUrl.path())
            return true;
    }
    return false;
}

void reauthenticate(Exchange& exchange, const QString& description)
{
    exchange.respondJson(401,
        { { QStringLiteral("error"), QStringLiteral("REAUTHENTICATE") },
            { QStringLiteral("error_description"), description } });
}

} // namespace

BoxTokenExchange::BoxTokenExchange(CloudState& state, BoxOAuth& oauth)
    : m_state(state)
    , m_oauth(oauth)
{
}

void BoxTokenExchange::reset()
{
    const std::lock_guard lock(m_mutex);
    m_settings = Settings();
    m_sessions.clear();
}

BoxTokenExchange::Settings BoxTokenExchange::settings() const
{
    const std::lock_guard lock(m_mutex);
    return m_settings;
}

void BoxTokenExchange::registerOn(Router& router)
{
    const ErrorWriter errors
        = [](Exchange& exchange, int status, const std::string& reason, const std::string& message) {
              writeOAuthError(exchange, status,
                  reason.empty() ? (status >= 500 ? "server_error" : "invalid_request") : reason,
                  message.empty() ? "Injected failure" : message);
          };
    router.add(
        host, "GET", callbackPath, "box.backend.callback", [this](Exchange& exchange) { callback(exchange); }, errors);
    router.add(
        host, "POST", "/Prod/oauth/box/refresh", "box.backend.refresh",
        [this](Exchange& exchange) { refresh(exchange); }, errors);
    router.add("control", "GET", "/_control/box/backend", "control.box.backend.get",
        [this](Exchange& exchange) { exchange.respondJson(200, settingsJson()); });
    router.add("control", "PUT", "/_control/box/backend", "control.box.backend.set",
        [this](Exchange& exchange) { updateSettings(exchange); });
}

QJsonObject BoxTokenExchange::settingsJson() const
{
    const std::lock_guard lock(m_mutex);
    return { { QStringLiteral("appRedirectUris"), QJsonArray::fromStringList(m_settings.appRedirectUris) },
        { QStringLiteral("refuseRefresh"), m_settings.refuseRefresh },
        { QStringLiteral("returnRefreshToken"), m_settings.returnRefreshToken },
        { QStringLiteral("returnSessionId"), m_settings.returnSessionId },
        { QStringLiteral("reportFolderId"), m_settings.reportFolderId },
        { QStringLiteral("sessions"), static_cast<qint64>(m_sessions.size()) } };
}

void BoxTokenExchange::updateSettings(Exchange& exchange)
{
    static constexpr ControlField fields[] = { { "appRedirectUris", FieldType::StringArray },
        { "refuseRefresh", FieldType::Boolean }, { "returnRefreshToken", FieldType::Boolean },
        { "returnSessionId", FieldType::Boolean }, { "reportFolderId", FieldType::Boolean } };
    const std::optional<QJsonObject> body = readControlBody(exchange, fields);
    if (!body)
        return;
    QStringList uris;
    for (const QJsonValue& uri : body->value(QStringLiteral("appRedirectUris")).toArray()) {
        const QUrl url(uri.toString(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || url.hasQuery() || url.hasFragment()) {
            respondControlError(exchange, 400,
                QStringLiteral("\"appRedirectUris\" must hold URIs without query or fragment: %1").arg(uri.toString()));
            return;
        }
        uris.append(uri.toString());
    }
    {
        const std::lock_guard lock(m_mutex);
        if (body->contains(QStringLiteral("appRedirectUris")))
            m_settings.appRedirectUris = uris;
        m_settings.refuseRefresh = body->value(QStringLiteral("refuseRefresh")).toBool(m_settings.refuseRefresh);
        m_settings.returnRefreshToken
            = body->value(QStringLiteral("returnRefreshToken")).toBool(m_settings.returnRefreshToken);
        m_settings.returnSessionId = body->value(QStringLiteral("returnSessionId")).toBool(m_settings.returnSessionId);
        m_settings.reportFolderId = body->value(QStringLiteral("reportFolderId")).toBool(m_settings.reportFolderId);
    }
    exchange.respondJson(200, settingsJson());
}

std::optional<QString> BoxTokenExchange::appRedirectFor(Exchange& exchange, const Settings& current) const
{
    const QString named = stateRedirect(QString::fromStdString(exchange.param("state")));
    if (named.isEmpty() && !current.appRedirectUris.isEmpty())
        return current.appRedirectUris.first();
    if (!named.isEmpty() && isAllowed(named, current.appRedirectUris))
        return named;
    // Tokens go only to the app's own URIs: anything else would hand them to whoever wrote the state.
    exchange.respond(400,
        QStringLiteral("The sign-in cannot be finished: the app address is not one this service answers to.\n")
            .toStdString(),
        "text/plain; charset=UTF-8");
    return std::nullopt;
}

QString BoxTokenExchange::ensureAppFolder(const QString& accountId)
{
    return box::withTree(m_state.trees, accountId, [&](TreeStore::Tree& tree) {
        if (const Item* existing = box::childNamed(tree, box::rootId, appFolderName))
            return existing->folder ? existing->id : QString();
        m_state.persistence.markDirty();
        return box::insertItem(tree, box::newFolder(tree, appFolderName, box::rootId, nowMs())).id;
    });
}

void BoxTokenExchange::callback(Exchange& exchange)
{
    const Settings current = settings();
    const std::optional<QString> target = appRedirectFor(exchange, current);
    if (!target)
        return;
    const QUrl app(*target);
    const auto fail = [&](const QString& error, const QString& description) {
        oauthAuthorization::redirectError(exchange, app, error, description);
    };

    if (exchange.hasParam("error")) {
        fail(QString::fromStdString(exchange.param("error")),
            QString::fromStdString(exchange.hasParam("error_description") ? exchange.param("error_description")
                                                                          : exchange.param("error")));
        return;
    }
    const QString code = QString::fromStdString(exchange.param("code"));
    if (code.isEmpty()) {
        fail(QStringLiteral("invalid_request"), QStringLiteral("Box sent no authorization code"));
        return;
    }
    const BoxOAuth::Outcome outcome = m_oauth.exchangeCode(
        code, {}, m_oauth.clientSecret(), QString::fromStdString(exchange.baseUrl() + callbackPath));
    if (!outcome.tokens) {
        fail(outcome.error, outcome.description);
        return;
    }

    const QString sessionId = randomId(32);
    {
        const std::lock_guard lock(m_mutex);
        m_sessions[sessionId] = { outcome.accountId, outcome.clientId, outcome.tokens->refreshToken };
    }
    m_state.persistence.markDirty();
    QList<QPair<QString, QString>> answer { { QStringLiteral("access_token"), outcome.tokens->accessToken } };
    if (current.returnRefreshToken)
        answer.append({ QStringLiteral("refresh_token"), outcome.tokens->refreshToken });
    answer.append({ QStringLiteral("expires_in"), QString::number(outcome.tokens->expiresIn) });
    if (current.returnSessionId)
        answer.append({ QStringLiteral("session_id"), sessionId });
    if (current.reportFolderId) {
        const QString folderId = ensureAppFolder(outcome.accountId);
        if (!folderId.isEmpty())
            answer.append({ QStringLiteral("folder_id"), folderId });
    }
    oauthAuthorization::redirectBack(exchange, app, answer);
}

void BoxTokenExchange::refresh(Exchange& exchange)
{
    const std::optional<QJsonObject> body = readJsonObject(exchange);
    if (!body) {
        writeOAuthError(exchange, 400, "invalid_request", "The body must be a JSON object");
        return;
    }
    const QString sessionId = body->value(QStringLiteral("session_id")).toString();
    QString refreshToken = body->value(QStringLiteral("refresh_token")).toString();
    if (sessionId.isEmpty() && !body->value(QStringLiteral("refresh_token")).isString()) {
        writeOAuthError(exchange, 400, "invalid_request", "A session_id or a refresh_token is required");
        return;
    }
    const Settings current = settings();
    if (current.refuseRefresh) {
        reauthenticate(exchange, QStringLiteral("Sign in to Box again"));
        return;
    }

    QString clientId;
    QString matchedSession;
    {
        const std::lock_guard lock(m_mutex);
        if (!sessionId.isEmpty()) {
            const auto session = m_sessions.find(sessionId);
            if (session != m_sessions.end()) {
                matchedSession = sessionId;
                refreshToken = session->second.refreshToken;
                clientId = session->second.clientId;
            }
        } else {
            for (const auto& [id, session] : m_sessions) {
                if (session.refreshToken == refreshToken) {
                    matchedSession = id;
                    clientId = session.clientId;
                }
            }
        }
    }
    if (!sessionId.isEmpty() && matchedSession.isEmpty()) {
        reauthenticate(exchange, QStringLiteral("The session is unknown; sign in to Box again"));
        return;
    }

    const BoxOAuth::Outcome outcome = m_oauth.refresh(refreshToken, clientId, m_oauth.clientSecret());
    if (!outcome.tokens) {
        if (outcome.error == QLatin1String("invalid_client")) {
            writeOAuthError(exchange, 500, "server_error", "Box refused the backend's client credentials");
            return;
        }
        if (!matchedSession.isEmpty()) {
            const std::lock_guard lock(m_mutex);
            m_sessions.erase(matchedSession);
        }
        m_state.persistence.markDirty();
        reauthenticate(exchange, QStringLiteral("Box refused the refresh token; sign in to Box again"));
        return;
    }
    if (!matchedSession.isEmpty()) {
        const std::lock_guard lock(m_mutex);
        const auto session = m_sessions.find(matchedSession);
        if (session != m_sessions.end())
            session->second.refreshToken = outcome.tokens->refreshToken;
    }
    m_state.persistence.markDirty();

    QJsonObject reply { { QStringLiteral("access_token"), outcome.tokens->accessToken },
        { QStringLiteral("expires_in"), outcome.tokens->expiresIn },
        { QStringLiteral("token_type"), QStringLiteral("bearer") } };
    if (current.returnRefreshToken)
        reply.insert(QStringLiteral("refresh_token"), outcome.tokens->refreshToken);
    if (current.returnSessionId && !matchedSession.isEmpty())
        reply.insert(QStringLiteral("session_id"), matchedSession);
    exchange.respondJson(200, reply);
}

QJsonObject BoxTokenExchange::saveSessions() const
{
    const std::lock_guard lock(m_mutex);
    QJsonObject sessions;
    for (const auto& [id, session] : m_sessions)
        sessions.insert(id,
            QJsonObject { { QStringLiteral("accountId"), session.accountId },
                { QStringLiteral("clientId"), session.clientId },
                { QStringLiteral("refreshToken"), session.refreshToken } });
    return sessions;
}

void BoxTokenExchange::loadSessions(const QJsonObject& json)
{
    const std::lock_guard lock(m_mutex);
    m_sessions.clear();
    for (auto it = json.begin(); it != json.end(); ++it) {
        const QJsonObject session = it.value().toObject();
        m_sessions[it.key()] = { session.value(QStringLiteral("accountId")).toString(),
            session.value(QStringLiteral("clientId")).toString(),
            session.value(QStringLiteral("refreshToken")).toString() };
    }
}

} // namespace tarnwick::fakecloud
