#include "tools/fake_cloud/box_oauth.h"

#include "tools/fake_cloud/box_auth.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/control_body.h"
#include "tools/fake_cloud/form_body.h"
#include "tools/fake_cloud/google_oauth_api.h"
#include "tools/fake_cloud/json_body.h"
#include "tools/fake_cloud/oauth_authorization.h"

#include <QJsonArray>
#include <QUrl>

namespace tarnwick::fakecloud {

namespace {

const QStringList knownScopes { QString::fromLatin1(boxReadWriteScope), QString::fromLatin1(boxReadOnlyScope) };

// Box takes redirect URIs over HTTPS, and plain HTTP only to this machine.
bool isAcceptableRedirect(const QUrl& url)
{
    return (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && !url.hasFragment())
        || oauthAuthorization::isLoopbackRedirect(url);
}

void errorPage(Exchange& exchange, const QString& error, const QString& detail)
{
    exchange.respond(400, QStringLiteral("Box could not sign you in (%1).\n\n%2\n").arg(error, detail).toStdString(),
        "text/plain; charset=UTF-8");
}

BoxOAuth::Outcome refused(const QString& error, const QString& description)
{
    BoxOAuth::Outcome outcome;
    outcome.error = error;
    outcome.description = description;
    return outcome;
}

} // namespace

BoxOAuth::BoxOAuth(CloudState& state, QString clientSecret)
    : m_state(state)
    , m_initialSecret(std::move(clientSecret))
{
    m_settings.clientSecret = m_initialSecret;
}

void BoxOAuth::reset()
{
    const std::lock_guard lock(m_mutex);
    m_settings = Settings();
    m_settings.clientSecret = m_initialSecret;
}

BoxOAuth::Settings BoxOAuth::settings() const
{
    const std::lock_guard lock(m_mutex);
    return m_settings;
}

QString BoxOAuth::clientSecret() const
{
    return settings().clientSecret;
}

void BoxOAuth::registerOn(Router& router, const std::string& apiHost)
{
    const ErrorWriter errors
        = [](Exchange& exchange, int status, const std::string& reason, const std::string& message) {
              writeOAuthError(exchange, status,
                  reason.empty() ? (status >= 500 ? "server_error" : "invalid_request") : reason,
                  message.empty() ? "Injected failure" : message);
          };
    router.add(
        accountHost, "GET", "/api/oauth2/authorize", "oauth.box.authorize",
        [this](Exchange& exchange) { authorize(exchange); }, errors);
    router.add(
        apiHost, "POST", "/oauth2/token", "oauth.box.token", [this](Exchange& exchange) { token(exchange); }, errors);
    router.add("control", "GET", "/_control/oauth/box", "control.oauth.box.get",
        [this](Exchange& exchange) { exchange.respondJson(200, settingsJson()); });
    router.add("control", "PUT", "/_control/oauth/box", "control.oauth.box.set",
        [this](Exchange& exchange) { updateSettings(exchange); });
}

QJsonObject BoxOAuth::settingsJson() const
{
    const Settings current = settings();
    return { { QStringLiteral("account"), current.account }, { QStringLiteral("deny"), current.deny },
        { QStringLiteral("accessTokenLifetime"), current.accessTokenLifetime },
        { QStringLiteral("clientId"), current.clientId },
        { QStringLiteral("clientSecretSet"), !current.clientSecret.isEmpty() } };
}

void BoxOAuth::updateSettings(Exchange& exchange)
{
    static constexpr ControlField fields[] = { { "account", FieldType::String }, { "deny", FieldType::Boolean },
        { "accessTokenLifetime", FieldType::Integer }, { "clientId", FieldType::String },
        { "clientSecret", FieldType::String } };
    const std::optional<QJsonObject> body = readControlBody(exchange, fields);
    if (!body)
        return;
    if (body->value(QStringLiteral("accessTokenLifetime")).toInteger(1) < 1) {
        respondControlError(exchange, 400, QStringLiteral("\"accessTokenLifetime\" must be positive"));
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_settings.account = body->value(QStringLiteral("account")).toString(m_settings.account);
        m_settings.deny = body->value(QStringLiteral("deny")).toBool(m_settings.deny);
        m_settings.accessTokenLifetime
            = body->value(QStringLiteral("accessTokenLifetime")).toInteger(m_settings.accessTokenLifetime);
        m_settings.clientId = body->value(QStringLiteral("clientId")).toString(m_settings.clientId);
        m_settings.clientSecret = body->value(QStringLiteral("clientSecret")).toString(m_settings.clientSecret);
    }
    exchange.respondJson(200, settingsJson());
}

void BoxOAuth::authorize(Exchange& exchange)
{
    const Settings current = settings();
    const QString clientId = QString::fromStdString(exchange.param("client_id"));
    const QString redirectText = QString::fromStdString(exchange.param("redirect_uri"));
    const QUrl redirect(redirectText, QUrl::StrictMode);
    // Without a known client or an acceptable redirect there is nowhere safe to send an answer: Box shows a page.
    if (clientId.isEmpty() || (!current.clientId.isEmpty() && clientId != current.clientId)) {
        errorPage(exchange, QStringLiteral("invalid_client"), QStringLiteral("The client_id is missing or unknown."));
        return;
    }
    if (!isAcceptableRedirect(redirect)) {
        errorPage(exchange, QStringLiteral("redirect_uri_mismatch"),
            QStringLiteral("The redirect_uri must be an https URL, or an http URL on this machine."));
        return;
    }
    const auto fail = [&](const QString& error, const QString& description) {
        oauthAuthorization::redirectError(exchange, redirect, error, description);
    };

    if (exchange.param("response_type") != "code") {
        fail(QStringLiteral("unsupported_response_type"), QStringLiteral("The response type must be code"));
        return;
    }
    QStringList scopes = QString::fromStdString(exchange.param("scope")).split(u' ', Qt::SkipEmptyParts);
    if (scopes.isEmpty())
        scopes = { QString::fromLatin1(boxReadWriteScope) };
    for (const QString& scope : scopes) {
        if (!knownScopes.contains(scope)) {
            fail(QStringLiteral("invalid_scope"), QStringLiteral("Unknown scope: %1").arg(scope));
            return;
        }
    }
    if (current.deny) {
        fail(QStringLiteral("access_denied"), QStringLiteral("The user denied access to your application"));
        return;
    }

    const std::optional<AccountStore::Account> account
        = oauthAuthorization::signingInAccount(m_state, { current.account });
    if (!account) {
        errorPage(exchange, QStringLiteral("server_error"), QStringLiteral("No account can sign in."));
        return;
    }

    AccountStore::AuthorizationCode code;
    code.accountId = account->id;
    code.clientId = clientId;
    code.redirectUri = redirectText;
    code.scopes = scopes;
    oauthAuthorization::redirectBack(
        exchange, redirect, { { QStringLiteral("code"), m_state.accounts.createCode(code) } });
}

std::optional<QString> BoxOAuth::refuseClient(const QString& clientId, const QString& clientSecret) const
{
    const Settings current = settings();
    if (current.clientSecret.isEmpty() || clientSecret != current.clientSecret
        || (!current.clientId.isEmpty() && !clientId.isEmpty() && clientId != current.clientId))
        return QStringLiteral("The client credentials are invalid");
    return std::nullopt;
}

BoxOAuth::Outcome BoxOAuth::exchangeCode(
    const QString& code, const QString& clientId, const QString& clientSecret, const QString& redirectUri)
{
    if (const std::optional<QString> problem = refuseClient(clientId, clientSecret))
        return refused(QStringLiteral("invalid_client"), *problem);
    const std::optional<AccountStore::AuthorizationCode> stored = m_state.accounts.takeCode(code);
    if (!stored || (!clientId.isEmpty() && stored->clientId != clientId))
        return refused(
            QStringLiteral("invalid_grant"), QStringLiteral("Auth code doesn't exist or is invalid for the client"));
    if (!redirectUri.isEmpty() && redirectUri != stored->redirectUri)
        return refused(QStringLiteral("invalid_grant"), QStringLiteral("The redirect_uri does not match"));
    Outcome outcome;
    outcome.tokens = m_state.accounts.issue(
        stored->accountId, stored->clientId, stored->scopes, settings().accessTokenLifetime, true);
    outcome.accountId = stored->accountId;
    outcome.clientId = stored->clientId;
    m_state.persistence.markDirty();
    return outcome;
}

BoxOAuth::Outcome BoxOAuth::refresh(const QString& refreshToken, const QString& clientId, const QString& clientSecret)
{
    if (const std::optional<QString> problem = refuseClient(clientId, clientSecret))
        return refused(QStringLiteral("invalid_client"), *problem);
    const std::optional<AccountStore::Tokens> tokens
        = m_state.accounts.rotate(refreshToken, clientId, settings().accessTokenLifetime);
    if (!tokens)
        return refused(QStringLiteral("invalid_grant"), QStringLiteral("Invalid refresh token"));
    Outcome outcome;
    outcome.tokens = tokens;
    AccountStore::Grant grant;
    m_state.accounts.check(tokens->accessToken, &grant);
    outcome.accountId = grant.accountId;
    outcome.clientId = grant.clientId;
    m_state.persistence.markDirty();
    return outcome;
}

void BoxOAuth::token(Exchange& exchange)
{
    exchange.setHeader("Cache-Control", "no-store");
    const std::optional<QMap<QString, QString>> form = readForm(exchange);
    if (!form) {
        writeOAuthError(exchange, 400, "invalid_request", "Expected an application/x-www-form-urlencoded body");
        return;
    }
    const QString grantType = form->value(QStringLiteral("grant_type"));
    const QString clientId = form->value(QStringLiteral("client_id"));
    const QString clientSecret = form->value(QStringLiteral("client_secret"));
    if (clientId.isEmpty()) {
        writeOAuthError(exchange, 400, "invalid_client", "The client credentials are invalid");
        return;
    }
    Outcome outcome;
    if (grantType == QLatin1String("authorization_code"))
        outcome = exchangeCode(
            form->value(QStringLiteral("code")), clientId, clientSecret, form->value(QStringLiteral("redirect_uri")));
    else if (grantType == QLatin1String("refresh_token"))
        outcome = refresh(form->value(QStringLiteral("refresh_token")), clientId, clientSecret);
    else
        outcome = refused(QStringLiteral("unsupported_grant_type"), QStringLiteral("Grant type is not supported"));
    if (!outcome.tokens) {
        writeOAuthError(exchange, 400, outcome.error.toStdString(), outcome.description.toStdString());
        return;
    }
    exchange.respondJson(200,
        { { QStringLiteral("access_token"), outcome.tokens->accessToken },
            { QStringLiteral("expires_in"), outcome.tokens->expiresIn },
            { QStringLiteral("restricted_to"), QJsonArray() },
            { QStringLiteral("refresh_token"), outcome.tokens->refreshToken },
            { QStringLiteral("token_type"), QStringLiteral("bearer") } });
}

} // namespace tarnwick::fakecloud
