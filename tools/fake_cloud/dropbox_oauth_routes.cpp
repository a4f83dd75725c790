#include "tools/fake_cloud/dropbox_oauth_routes.h"

#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/control_body.h"
#include "tools/fake_cloud/dropbox_auth.h"
#include "tools/fake_cloud/dropbox_errors.h"
#include "tools/fake_cloud/dropbox_model.h"
#include "tools/fake_cloud/dropbox_settings.h"
#include "tools/fake_cloud/form_body.h"
#include "tools/fake_cloud/google_oauth_api.h"
#include "tools/fake_cloud/json_body.h"
#include "tools/fake_cloud/oauth_authorization.h"
#include "tools/fake_cloud/pkce.h"

#include <QUrl>

namespace tarnwick::fakecloud {

namespace {

// Marks the codes of grants that asked for offline access, which come with a refresh token.
const QString offlineMarker = QStringLiteral("dropbox:offline");

void errorPage(Exchange& exchange, const QString& detail)
{
    exchange.respond(400, QStringLiteral("Error (400)\n\n%1\n").arg(detail).toStdString(), "text/plain; charset=utf-8");
}

// The client of a token request: HTTP Basic authentication (app key and secret), else the "client_id" field.
QString clientOf(const Exchange& exchange, const QMap<QString, QString>& form)
{
    const QString header = QString::fromStdString(exchange.header("Authorization"));
    if (header.startsWith(QLatin1String("Basic "), Qt::CaseInsensitive)) {
        const QString pair = QString::fromUtf8(QByteArray::fromBase64(header.mid(6).trimmed().toLatin1()));
        return pair.section(u':', 0, 0);
    }
    return form.value(QStringLiteral("client_id"));
}

} // namespace

void DropboxOAuthRoutes::registerOn(Router& router, const std::string& webHost, const std::string& apiHost)
{
    const ErrorWriter errors
        = [](Exchange& exchange, int status, const std::string& reason, const std::string& message) {
              const std::string error = !reason.empty() ? reason : status >= 500 ? "server_error" : "invalid_request";
              writeOAuthError(exchange, status, error, message.empty() ? "Injected failure" : message);
          };
    router.add(
        webHost, "GET", "/oauth2/authorize", "oauth.dropbox.authorize",
        [this](Exchange& exchange) { authorize(exchange); }, errors);
    router.add(
        apiHost, "POST", "/oauth2/token", "oauth.dropbox.token", [this](Exchange& exchange) { token(exchange); },
        errors);
    router.add("control", "GET", "/_control/oauth/dropbox", "control.oauth.dropbox.get",
        [this](Exchange& exchange) { exchange.respondJson(200, settingsJson()); });
    router.add("control", "PUT", "/_control/oauth/dropbox", "control.oauth.dropbox.set",
        [this](Exchange& exchange) { updateSettings(exchange); });
}

QJsonObject DropboxOAuthRoutes::settingsJson() const
{
    const DropboxSettings::Values values = m_settings.values();
    return { { QStringLiteral("account"), values.account },
        { QStringLiteral("accessTokenLifetime"), values.accessTokenLifetime },
        { QStringLiteral("deny"), values.deny } };
}

void DropboxOAuthRoutes::updateSettings(Exchange& exchange)
{
    static constexpr ControlField fields[] = { { "account", FieldType::String },
        { "accessTokenLifetime", FieldType::Integer }, { "deny", FieldType::Boolean } };
    const std::optional<QJsonObject> body = readControlBody(exchange, fields);
    if (!body)
        return;
    if (body->value(QStringLiteral("accessTokenLifetime")).toInteger(1) < 1) {
        respondControlError(exchange, 400, QStringLiteral("\"accessTokenLifetime\" must be positive"));
        return;
    }
    m_settings.update([&](DropboxSettings::Values& values) {
        if (body->contains(QStringLiteral("account")))
            values.account = body->value(QStringLiteral("account")).toString();
        if (body->contains(QStringLiteral("accessTokenLifetime")))
            values.accessTokenLifetime = body->value(QStringLiteral("accessTokenLifetime")).toInteger();
        if (body->contains(QStringLiteral("deny")))
            values.deny = body->value(QStringLiteral("deny")).toBool();
    });
    exchange.respondJson(200, settingsJson());
}

void DropboxOAuthRoutes::authorize(Exchange& exchange)
{
    const QString clientId = QString::fromStdString(exchange.param("client_id"));
    const QUrl redirect(QString::fromStdString(exchange.param("redirect_uri")), QUrl::StrictMode);
    // Without an app or a loopback redirect there is nowhere safe to send an answer: Dropbox shows an error page.
    if (clientId.isEmpty()) {
        errorPage(exchange, QStringLiteral("Invalid client_id: the request names no app."));
        return;
    }
    if (!oauthAuthorization::isLoopbackRedirect(redirect)) {
        errorPage(
            exchange, QStringLiteral("Invalid redirect_uri: it must be a loopback address (http://127.0.0.1:port/…)."));
        return;
    }
    const auto redirectError = [&](const QString& error, const QString& description) {
        oauthAuthorization::redirectError(exchange, redirect, error, description);
    };

    if (exchange.param("response_type") != "code") {
        redirectError(QStringLiteral("unsupported_response_type"), QStringLiteral("response_type must be code"));
        return;
    }
    const std::string accessType = exchange.hasParam("token_access_type") ? exchange.param("token_access_type") : "";
    if (accessType != "" && accessType != "offline" && accessType != "online" && accessType != "legacy") {
        redirectError(QStringLiteral("invalid_request"), QStringLiteral("Unknown token_access_type"));
        return;
    }
    QStringList scopes = dropboxScopes::appDefaults();
    if (exchange.hasParam("scope")) {
        scopes = QString::fromStdString(exchange.param("scope")).split(u' ', Qt::SkipEmptyParts);
        for (const QString& scope : scopes) {
            if (!dropboxScopes::isKnown(scope)) {
                redirectError(QStringLiteral("invalid_scope"), QStringLiteral("Unknown scope: %1").arg(scope));
                return;
            }
        }
    }
    const std::optional<oauthAuthorization::Challenge> challenge = oauthAuthorization::readChallenge(exchange);
    if (!challenge) {
        redirectError(QStringLiteral("invalid_request"), QStringLiteral("Invalid code_challenge or method"));
        return;
    }

    const DropboxSettings::Values settings = m_settings.values();
    if (settings.deny) {
        redirectError(QStringLiteral("access_denied"),
            QStringLiteral("The user chose not to give your app access to their Dropbox account."));
        return;
    }
    const std::optional<AccountStore::Account> account
        = oauthAuthorization::signingInAccount(m_state, { settings.account });
    if (!account) {
        errorPage(exchange, QStringLiteral("No account can sign in."));
        return;
    }

    AccountStore::AuthorizationCode code;
    code.accountId = account->id;
    code.clientId = clientId;
    code.redirectUri = redirect.toString();
    code.scopes = scopes;
    if (accessType == "offline")
        code.scopes.append(offlineMarker);
    code.challenge = challenge->challenge;
    code.challengeMethod = challenge->method;
    oauthAuthorization::redirectBack(
        exchange, redirect, { { QStringLiteral("code"), m_state.accounts.createCode(code) } });
}

void DropboxOAuthRoutes::token(Exchange& exchange)
{
    // Dropbox reads the parameters from the query string as well as from a form body; its own SDKs send them in the
    // query.
    const std::optional<QMap<QString, QString>> form = readQueryAndForm(exchange);
    if (!form) {
        writeOAuthError(exchange, 400, "invalid_request", "Expected an application/x-www-form-urlencoded body");
        return;
    }
    const QString clientId = clientOf(exchange, *form);
    if (clientId.isEmpty()) {
        writeOAuthError(exchange, 400, "invalid_request", "No auth function available for given request");
        return;
    }
    const QString grantType = form->value(QStringLiteral("grant_type"));
    if (grantType == QLatin1String("authorization_code"))
        exchangeCode(exchange, *form, clientId);
    else if (grantType == QLatin1String("refresh_token"))
        refresh(exchange, *form, clientId);
    else
        writeOAuthError(
            exchange, 400, "unsupported_grant_type", "grant_type must be authorization_code or refresh_token");
}

void DropboxOAuthRoutes::exchangeCode(Exchange& exchange, const QMap<QString, QString>& form, const QString& clientId)
{
    const std::optional<AccountStore::AuthorizationCode> code
        = m_state.accounts.takeCode(form.value(QStringLiteral("code")));
    if (!code || code->clientId != clientId) {
        writeOAuthError(exchange, 400, "invalid_grant", "code doesn't exist or has expired");
        return;
    }
    if (code->redirectUri != QUrl(form.value(QStringLiteral("redirect_uri")), QUrl::StrictMode).toString()) {
        writeOAuthError(exchange, 400, "invalid_grant", "redirect_uri mismatch");
        return;
    }
    if (!code->challenge.isEmpty()
        && !pkce::verify(form.value(QStringLiteral("code_verifier")), code->challenge, code->challengeMethod)) {
        writeOAuthError(exchange, 400, "invalid_grant", "invalid code verifier");
        return;
    }
    QStringList scopes = code->scopes;
    const bool offline = scopes.removeAll(offlineMarker) > 0;
    const AccountStore::Tokens tokens
        = m_state.accounts.issue(code->accountId, clientId, scopes, m_settings.values().accessTokenLifetime, offline);
    m_state.persistence.markDirty();
    QJsonObject reply { { QStringLiteral("access_token"), tokens.accessToken },
        { QStringLiteral("token_type"), QStringLiteral("bearer") }, { QStringLiteral("expires_in"), tokens.expiresIn },
        { QStringLiteral("scope"), scopes.join(u' ') }, { QStringLiteral("uid"), code->accountId },
        { QStringLiteral("account_id"), dropbox::accountIdFor(code->accountId) } };
    if (offline)
        reply.insert(QStringLiteral("refresh_token"), tokens.refreshToken);
    exchange.respondJson(200, reply);
}

void DropboxOAuthRoutes::refresh(Exchange& exchange, const QMap<QString, QString>& form, const QString& clientId)
{
    const std::optional<AccountStore::Tokens> tokens = m_state.accounts.refresh(
        form.value(QStringLiteral("refresh_token")), clientId, m_settings.values().accessTokenLifetime);
    if (!tokens) {
        writeOAuthError(exchange, 400, "invalid_grant", "refresh token is invalid or revoked");
        return;
    }
    m_state.persistence.markDirty();
    exchange.respondJson(200,
        { { QStringLiteral("access_token"), tokens->accessToken },
            { QStringLiteral("token_type"), QStringLiteral("bearer") },
            { QStringLiteral("expires_in"), tokens->expiresIn } });
}

} // namespace tarnwick::fakecloud
