#include "tools/fake_cloud/google_oauth_api.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/control_body.h"
#include "tools/fake_cloud/form_body.h"
#include "tools/fake_cloud/oauth_authorization.h"
#include "tools/fake_cloud/pkce.h"
#include "tools/fake_cloud/router.h"

#include <QJsonArray>
#include <QUrl>
#include <QUrlQuery>

namespace tarnwick::fakecloud {

namespace {

const QString openIdScope = QStringLiteral("openid");
const QString emailScope = QStringLiteral("https://www.googleapis.com/auth/userinfo.email");
const QString profileScope = QStringLiteral("https://www.googleapis.com/auth/userinfo.profile");

void errorPage(Exchange& exchange, const QString& error, const QString& detail)
{
    exchange.respond(
        400, QStringLiteral("Error 400: %1\n\n%2\n").arg(error, detail).toStdString(), "text/plain; charset=UTF-8");
}

QStringList splitScopes(const QString& text)
{
    QStringList scopes;
    for (const QString& scope : text.split(u' ', Qt::SkipEmptyParts)) {
        const QString canonical = GoogleOAuthApi::canonicalScope(scope);
        if (!scopes.contains(canonical))
            scopes.append(canonical);
    }
    return scopes;
}

bool hasIdentityScope(const QStringList& scopes)
{
    return scopes.contains(openIdScope) || scopes.contains(emailScope) || scopes.contains(profileScope);
}

} // namespace

void writeOAuthError(Exchange& exchange, int status, const std::string& error, const std::string& description)
{
    exchange.respondJson(status,
        { { QStringLiteral("error"), QString::fromStdString(error) },
            { QStringLiteral("error_description"), QString::fromStdString(description) } });
}

GoogleOAuthApi::GoogleOAuthApi(CloudState& state, EVP_PKEY* signingKey)
    : m_state(state)
    , m_signer(signingKey)
{
}

QString GoogleOAuthApi::canonicalScope(const QString& scope)
{
    if (scope == QLatin1String("email"))
        return emailScope;
    if (scope == QLatin1String("profile"))
        return profileScope;
    return scope;
}

void GoogleOAuthApi::registerRoutes(Router& router)
{
    const ErrorWriter errors
        = [](Exchange& exchange, int status, const std::string& reason, const std::string& message) {
              const std::string error = !reason.empty() ? reason : status >= 500 ? "server_error" : "invalid_request";
              writeOAuthError(exchange, status, error, message.empty() ? "Injected failure" : message);
          };
    router.add(
        accountsHost, "GET", "/o/oauth2/v2/auth", "oauth.google.authorize",
        [this](Exchange& exchange) { authorize(exchange); }, errors);
    router.add(
        tokenHost, "POST", "/token", "oauth.google.token", [this](Exchange& exchange) { token(exchange); }, errors);
    router.add("control", "GET", "/_control/oauth/google", "control.oauth.google.get",
        [this](Exchange& exchange) { exchange.respondJson(200, settingsJson()); });
    router.add("control", "PUT", "/_control/oauth/google", "control.oauth.google.set",
        [this](Exchange& exchange) { updateSettings(exchange); });
}

void GoogleOAuthApi::describeEndpoints(const HostUrl& hostUrl, QJsonObject& document) const
{
    document.insert(QStringLiteral("googleOAuthAuthorize"),
        QString(QString::fromStdString(hostUrl(accountsHost)) + QStringLiteral("/o/oauth2/v2/auth")));
    document.insert(QStringLiteral("googleOAuthToken"),
        QString(QString::fromStdString(hostUrl(tokenHost)) + QStringLiteral("/token")));
}

void GoogleOAuthApi::reset()
{
    const std::lock_guard lock(m_mutex);
    m_settings = Settings();
    m_grantedByAccountAndClient.clear();
}

QJsonObject GoogleOAuthApi::settingsJson() const
{
    const std::lock_guard lock(m_mutex);
    return { { QStringLiteral("account"), m_settings.account },
        { QStringLiteral("withheldScopes"), QJsonArray::fromStringList(m_settings.withheldScopes) },
        { QStringLiteral("accessTokenLifetime"), m_settings.accessTokenLifetime },
        { QStringLiteral("deny"), m_settings.deny } };
}

void GoogleOAuthApi::updateSettings(Exchange& exchange)
{
    static constexpr ControlField fields[]
        = { { "account", FieldType::String }, { "withheldScopes", FieldType::StringArray },
              { "accessTokenLifetime", FieldType::Integer }, { "deny", FieldType::Boolean } };
    const std::optional<QJsonObject> body = readControlBody(exchange, fields);
    if (!body)
        return;
    {
        const std::lock_guard lock(m_mutex);
        if (body->contains(QStringLiteral("account")))
            m_settings.account = body->value(QStringLiteral("account")).toString();
        if (body->contains(QStringLiteral("withheldScopes"))) {
            m_settings.withheldScopes.clear();
            for (const QJsonValue& scope : body->value(QStringLiteral("withheldScopes")).toArray())
                m_settings.withheldScopes.append(canonicalScope(scope.toString()));
        }
        if (body->contains(QStringLiteral("accessTokenLifetime")))
            m_settings.accessTokenLifetime = body->value(QStringLiteral("accessTokenLifetime")).toInteger(3599);
        if (body->contains(QStringLiteral("deny")))
            m_settings.deny = body->value(QStringLiteral("deny")).toBool();
    }
    exchange.respondJson(200, settingsJson());
}

void GoogleOAuthApi::authorize(Exchange& exchange)
{
    const QString clientId = QString::fromStdString(exchange.param("client_id"));
    const QUrl redirect(QString::fromStdString(exchange.param("redirect_uri")), QUrl::StrictMode);
    // Without a client or a loopback redirect there is nowhere safe to send an answer: Google shows an error page.
    if (clientId.isEmpty()) {
        errorPage(exchange, QStringLiteral("invalid_request"), QStringLiteral("Missing required parameter: client_id"));
        return;
    }
    if (!oauthAuthorization::isLoopbackRedirect(redirect)) {
        errorPage(exchange, QStringLiteral("invalid_request"),
            QStringLiteral("redirect_uri must be a loopback address (http://127.0.0.1:port/…) for installed apps"));
        return;
    }

    const auto redirectWith = [&](const QList<QPair<QString, QString>>& items) {
        oauthAuthorization::redirectBack(exchange, redirect, items);
    };
    const auto redirectError = [&](const QString& error, const QString& description) {
        QList<QPair<QString, QString>> items { { QStringLiteral("error"), error } };
        if (!description.isEmpty())
            items.append({ QStringLiteral("error_description"), description });
        redirectWith(items);
    };

    if (exchange.param("response_type") != "code") {
        redirectError(QStringLiteral("unsupported_response_type"), QStringLiteral("response_type must be code"));
        return;
    }
    const QStringList requested = splitScopes(QString::fromStdString(exchange.param("scope")));
    if (requested.isEmpty()) {
        redirectError(QStringLiteral("invalid_request"), QStringLiteral("Missing required parameter: scope"));
        return;
    }
    const std::optional<oauthAuthorization::Challenge> challenge = oauthAuthorization::readChallenge(exchange);
    if (!challenge) {
        redirectError(QStringLiteral("invalid_request"), QStringLiteral("Invalid code_challenge or method"));
        return;
    }

    Settings settings;
    {
        const std::lock_guard lock(m_mutex);
        settings = m_settings;
    }
    if (settings.deny) {
        redirectError(QStringLiteral("access_denied"), {});
        return;
    }

    // The user who "signs in": the login hint, else the one chosen over the control API, else the first account.
    const std::optional<AccountStore::Account> account = oauthAuthorization::signingInAccount(
        m_state, { QString::fromStdString(exchange.param("login_hint")), settings.account });
    if (!account) {
        errorPage(exchange, QStringLiteral("server_error"), QStringLiteral("No account can sign in"));
        return;
    }

    QStringList granted;
    for (const QString& scope : requested) {
        if (!settings.withheldScopes.contains(scope))
            granted.append(scope);
    }
    {
        // Incremental authorization: with include_granted_scopes the grant also covers what was granted before.
        const std::lock_guard lock(m_mutex);
        QSet<QString>& earlier = m_grantedByAccountAndClient[account->id + u'|' + clientId];
        if (exchange.param("include_granted_scopes") == "true") {
            for (const QString& scope : earlier) {
                if (!granted.contains(scope))
                    granted.append(scope);
            }
        }
        for (const QString& scope : granted)
            earlier.insert(scope);
    }

    AccountStore::AuthorizationCode code;
    code.accountId = account->id;
    code.clientId = clientId;
    code.redirectUri = redirect.toString();
    code.scopes = granted;
    code.challenge = challenge->challenge;
    code.challengeMethod = challenge->method;
    redirectWith({ { QStringLiteral("code"), m_state.accounts.createCode(code) },
        { QStringLiteral("scope"), granted.join(u' ') }, { QStringLiteral("authuser"), QStringLiteral("0") },
        { QStringLiteral("prompt"), QStringLiteral("consent") } });
}

void GoogleOAuthApi::token(Exchange& exchange)
{
    exchange.setHeader("Cache-Control", "no-cache, no-store, max-age=0, must-revalidate");
    const std::optional<QMap<QString, QString>> form = readForm(exchange);
    if (!form) {
        writeOAuthError(exchange, 400, "invalid_request", "Expected an application/x-www-form-urlencoded body");
        return;
    }
    const QString grantType = form->value(QStringLiteral("grant_type"));
    if (form->value(QStringLiteral("client_id")).isEmpty()) {
        writeOAuthError(exchange, 400, "invalid_request", "Could not determine client ID from request.");
        return;
    }
    if (grantType == QLatin1String("authorization_code"))
        exchangeCode(exchange, *form);
    else if (grantType == QLatin1String("refresh_token"))
        refreshToken(exchange, *form);
    else
        writeOAuthError(exchange, 400, "unsupported_grant_type", "Invalid grant_type: " + grantType.toStdString());
}

void GoogleOAuthApi::exchangeCode(Exchange& exchange, const QMap<QString, QString>& form)
{
    const std::optional<AccountStore::AuthorizationCode> code
        = m_state.accounts.takeCode(form.value(QStringLiteral("code")));
    if (!code || code->clientId != form.value(QStringLiteral("client_id"))) {
        writeOAuthError(exchange, 400, "invalid_grant", "Malformed auth code.");
        return;
    }
    if (code->redirectUri != QUrl(form.value(QStringLiteral("redirect_uri")), QUrl::StrictMode).toString()) {
        writeOAuthError(exchange, 400, "redirect_uri_mismatch", "Bad Request");
        return;
    }
    if (!code->challenge.isEmpty()) {
        const QString verifier = form.value(QStringLiteral("code_verifier"));
        if (verifier.isEmpty()) {
            writeOAuthError(exchange, 400, "invalid_grant", "Missing code verifier.");
            return;
        }
        if (!pkce::verify(verifier, code->challenge, code->challengeMethod)) {
            writeOAuthError(exchange, 400, "invalid_grant", "Invalid code verifier.");
            return;
        }
    }

    qint64 lifetime;
    {
        const std::lock_guard lock(m_mutex);
        lifetime = m_settings.accessTokenLifetime;
    }
    // Installed applications always get a refresh token.
    const AccountStore::Tokens tokens
        = m_state.accounts.issue(code->accountId, code->clientId, code->scopes, lifetime, true);
    m_state.persistence.markDirty();
    QJsonObject reply { { QStringLiteral("access_token"), tokens.accessToken },
        { QStringLiteral("expires_in"), tokens.expiresIn }, { QStringLiteral("refresh_token"), tokens.refreshToken },
        { QStringLiteral("scope"), tokens.scopes.join(u' ') },
        { QStringLiteral("token_type"), QStringLiteral("Bearer") } };
    if (hasIdentityScope(tokens.scopes))
        reply.insert(QStringLiteral("id_token"), idToken(code->accountId, code->clientId, tokens.scopes));
    exchange.respondJson(200, reply);
}

void GoogleOAuthApi::refreshToken(Exchange& exchange, const QMap<QString, QString>& form)
{
    qint64 lifetime;
    {
        const std::lock_guard lock(m_mutex);
        lifetime = m_settings.accessTokenLifetime;
    }
    const QString clientId = form.value(QStringLiteral("client_id"));
    const std::optional<AccountStore::Tokens> tokens
        = m_state.accounts.refresh(form.value(QStringLiteral("refresh_token")), clientId, lifetime);
    if (!tokens) {
        writeOAuthError(exchange, 400, "invalid_grant", "Token has been expired or revoked.");
        return;
    }
    m_state.persistence.markDirty();
    AccountStore::Grant grant;
    m_state.accounts.check(tokens->accessToken, &grant);
    QJsonObject reply { { QStringLiteral("access_token"), tokens->accessToken },
        { QStringLiteral("expires_in"), tokens->expiresIn }, { QStringLiteral("scope"), tokens->scopes.join(u' ') },
        { QStringLiteral("token_type"), QStringLiteral("Bearer") } };
    if (hasIdentityScope(tokens->scopes))
        reply.insert(QStringLiteral("id_token"), idToken(grant.accountId, clientId, tokens->scopes));
    exchange.respondJson(200, reply);
}

QString GoogleOAuthApi::idToken(const QString& accountId, const QString& clientId, const QStringList& scopes) const
{
    const std::optional<AccountStore::Account> account = m_state.accounts.account(accountId);
    const qint64 issuedAt = nowMs() / 1000;
    QJsonObject claims { { QStringLiteral("iss"), QStringLiteral("https://accounts.google.com") },
        { QStringLiteral("azp"), clientId }, { QStringLiteral("aud"), clientId }, { QStringLiteral("sub"), accountId },
        { QStringLiteral("iat"), issuedAt }, { QStringLiteral("exp"), issuedAt + 3600 } };
    if (account && scopes.contains(emailScope)) {
        claims.insert(QStringLiteral("email"), account->email);
        claims.insert(QStringLiteral("email_verified"), true);
    }
    if (account && scopes.contains(profileScope))
        claims.insert(QStringLiteral("name"), account->name);
    return m_signer.sign(claims);
}

} // namespace tarnwick::fakecloud
