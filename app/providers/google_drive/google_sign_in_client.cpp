#include "app/providers/google_drive/google_sign_in_client.h"

#include "app/providers/google_drive/google_sign_in_error.h"
#include "app/providers/google_drive/http_exchange.h"
#include "app/providers/google_drive/loopback_redirect_receiver.h"
#include "app/providers/google_drive/oauth_pkce.h"
#include "app/providers/google_drive/sign_in_browser.h"
#include "app/services/app_logger.h"
#include "app/services/errors/network_request_error.h"
#include "app/services/keychain/keychain_store.h"
#include "core/clock.h"
#include "core/platform/endpoints.h"
#include "core/platform/provider_network.h"

#include <QJsonDocument>
#include <QScopeGuard>

namespace tarnwick {

namespace {

const QString logTag = QStringLiteral("[GoogleSignIn]");

// A token that expires within this window is refreshed at restore rather than handed out.
constexpr qint64 restoreRefreshMarginSeconds = 300;

// The account of a token reply: the new tokens, and what the reply leaves out kept from `previous`.
GoogleUser userFromTokenReply(const QJsonObject& reply, std::optional<GoogleUser> previous)
{
    const QString accessToken = reply.value(QStringLiteral("access_token")).toString();
    if (accessToken.isEmpty())
        throw GoogleSignInError::invalidTokenResponseError();
    GoogleUser user = previous.value_or(GoogleUser());
    user.accessToken = accessToken;
    const QJsonValue lifetime = reply.value(QStringLiteral("expires_in"));
    if (lifetime.isDouble())
        user.accessTokenExpiry = Clock::shared().now().addSecs(static_cast<qint64>(lifetime.toDouble()));
    else
        user.accessTokenExpiry.reset();
    const QString refreshToken = reply.value(QStringLiteral("refresh_token")).toString();
    if (!refreshToken.isEmpty())
        user.refreshToken = refreshToken;
    if (reply.contains(QStringLiteral("scope")))
        user.grantedScopes = reply.value(QStringLiteral("scope")).toString().split(u' ', Qt::SkipEmptyParts);
    const QString idToken = reply.value(QStringLiteral("id_token")).toString();
    if (!idToken.isEmpty())
        user.applyIdToken(idToken);
    return user;
}

// The consent page's query: the identity scopes and `scopes`, the PKCE challenge and the state to check.
QList<QPair<QString, QString>> authorizationQuery(const QString& clientID, const QString& redirectUri,
    const QStringList& scopes, const OAuthPkce& pkce, bool includeGrantedScopes)
{
    QStringList asked = GoogleSignInClient::identityScopes;
    for (const QString& scope : scopes) {
        if (!asked.contains(scope))
            asked.append(scope);
    }
    QList<QPair<QString, QString>> query { { QStringLiteral("client_id"), clientID },
        { QStringLiteral("redirect_uri"), redirectUri }, { QStringLiteral("response_type"), QStringLiteral("code") },
        { QStringLiteral("scope"), asked.join(u' ') }, { QStringLiteral("code_challenge"), pkce.challenge },
        { QStringLiteral("code_challenge_method"), QStringLiteral("S256") }, { QStringLiteral("state"), pkce.state } };
    if (includeGrantedScopes)
        query.append({ QStringLiteral("include_granted_scopes"), QStringLiteral("true") });
    return query;
}

} // namespace

bool GoogleSignInClient::isNoAnswer(const std::exception& error)
{
    if (dynamic_cast<const NetworkRequestError*>(&error))
        return true;
    const auto* signInError = dynamic_cast<const GoogleSignInError*>(&error);
    if (!signInError || signInError->code() != GoogleSignInError::tokenRequestFailed)
        return false;
    const int status = signInError->userInfo().value(QStringLiteral("httpStatus")).toInt();
    return status == 429 || status >= 500;
}

GoogleSignInClient::GoogleSignInClient(std::shared_ptr<SignInBrowser> browser, KeychainStore* keychain, QObject* parent)
    : QObject(parent)
    , m_browser(browser ? std::move(browser) : std::make_shared<SystemSignInBrowser>())
    , m_store(keychain)
{
}

GoogleSignInClient::~GoogleSignInClient()
{
    cancelPendingSignIn();
}

void GoogleSignInClient::setConfiguration(std::optional<Configuration> configuration)
{
    if (configuration && configuration->clientID.isEmpty())
        configuration.reset();
    m_configuration = std::move(configuration);
}

bool GoogleSignInClient::canPresentSignIn() const
{
    return m_browser->canPresent();
}

QList<QPair<QString, QString>> GoogleSignInClient::clientFields() const
{
    QList<QPair<QString, QString>> fields { { QStringLiteral("client_id"), m_configuration->clientID } };
    if (m_configuration->clientSecret && !m_configuration->clientSecret->isEmpty())
        fields.append({ QStringLiteral("client_secret"), *m_configuration->clientSecret });
    return fields;
}

bool GoogleSignInClient::cancelPendingSignIn()
{
    if (m_pending)
        m_pending->cancel();
    m_pending = nullptr;
    const std::optional<SignInGiveUp> signingIn = std::exchange(m_signingIn, std::nullopt);
    return !signingIn || signingIn->giveUp();
}

QCoro::Task<GoogleUser> GoogleSignInClient::signIn(QStringList scopes, bool includeGrantedScopes)
{
    if (!m_configuration)
        throw GoogleSignInError::notConfiguredError();
    const QUrl authorizationEndpoint = Endpoints::shared().googleOAuthAuthorize();
    if (!authorizationEndpoint.isValid() || authorizationEndpoint.isEmpty())
        throw GoogleSignInError::notConfiguredError();
    cancelPendingSignIn();
    QPointer<GoogleSignInClient> self(this);
    const SignInGiveUp giveUp(std::make_exception_ptr(GoogleSignInError::cancelledError()), logTag);
    m_signingIn = giveUp;
    // However it ends, an ended sign-in is no longer the one under way.
    const auto forget = qScopeGuard([self, giveUp] {
        if (self && self->m_signingIn == giveUp)
            self->m_signingIn.reset();
    });

    const OAuthPkce pkce = OAuthPkce::generate();
    std::unique_ptr<LoopbackRedirectReceiver> receiver = std::make_unique<LoopbackRedirectReceiver>(
        LoopbackRedirectReceiver::Options { QStringLiteral("Google"), QString(), pkce.state });
    if (!receiver->isListening())
        throw GoogleSignInError::loopbackUnavailableError();
    m_pending = receiver.get();

    const QString redirectUri = receiver->redirectUri().toString();
    const QList<QPair<QString, QString>> query
        = authorizationQuery(m_configuration->clientID, redirectUri, scopes, pkce, includeGrantedScopes);
    if (!m_browser->open(HttpExchange::withQuery(authorizationEndpoint, query))) {
        m_pending = nullptr;
        throw GoogleSignInError::browserUnavailableError();
    }

    // Through the give-up as well: an answer that arrives as the sign-in is given up starts no token request.
    auto waiting = giveUp.step(receiver->waitForRedirect());
    const std::optional<QVariantMap> answer = co_await std::move(waiting);
    if (!self)
        throw GoogleSignInError::cancelledError();
    if (self->m_pending == receiver.get())
        self->m_pending = nullptr;
    receiver.reset();
    if (!answer)
        throw GoogleSignInError::cancelledError();
    // The answer must belong to this request: anything else could be a forged redirect.
    if (answer->value(QStringLiteral("state")).toString() != pkce.state)
        throw GoogleSignInError::stateMismatchError();
    if (answer->contains(QStringLiteral("error")))
        throw GoogleSignInError::accessDeniedError(answer->value(QStringLiteral("error")).toString());
    const QString code = answer->value(QStringLiteral("code")).toString();
    if (code.isEmpty())
        throw GoogleSignInError::invalidTokenResponseError();

    QList<QPair<QString, QString>> form { { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
        { QStringLiteral("code"), code }, { QStringLiteral("redirect_uri"), redirectUri },
        { QStringLiteral("code_verifier"), pkce.verifier } };
    auto redeeming = self->redeemCode(std::move(form), giveUp);
    GoogleUser user = co_await std::move(redeeming);
    co_return user;
}

QCoro::Task<GoogleUser> GoogleSignInClient::redeemCode(QList<QPair<QString, QString>> form, SignInGiveUp giveUp)
{
    // Copied first: the client may go while a step runs, and its destruction gives the sign-in up.
    const GoogleTokenStore store = m_store;
    form.append(clientFields());
    auto exchange = giveUp.step(tokenRequest(form, false), QStringLiteral("The token request"));
    const QJsonObject reply = co_await std::move(exchange);
    const GoogleUser user = userFromTokenReply(reply, std::nullopt);
    auto saving
        = giveUp.keep([store, user](std::shared_ptr<SignInKeepChoice> choice) { return store.save(user, choice); },
            QStringLiteral("The save of the tokens"));
    co_await std::move(saving);
    co_return user;
}

QCoro::Task<std::optional<GoogleUser>> GoogleSignInClient::restorePreviousSignIn()
{
    if (!m_configuration)
        co_return std::nullopt;
    QPointer<GoogleSignInClient> self(this);
    auto loading = m_store.load();
    const std::optional<GoogleUser> stored = co_await std::move(loading);
    if (!stored || !self)
        co_return std::nullopt;
    const QDateTime now = Clock::shared().now();
    if (stored->accessTokenExpiry && now.addSecs(restoreRefreshMarginSeconds) < *stored->accessTokenExpiry)
        co_return stored;
    std::exception_ptr failure;
    try {
        auto refreshing = self->refreshTokens(*stored);
        GoogleUser refreshed = co_await std::move(refreshing);
        co_return refreshed;
    } catch (const std::exception& error) {
        if (!isNoAnswer(error))
            throw;
        failure = std::current_exception();
    }
    // Offline at launch: the account stays signed in; its next token request tries again.
    Q_UNUSED(failure);
    co_return stored;
}

QCoro::Task<GoogleUser> GoogleSignInClient::refreshTokens(GoogleUser user)
{
    if (!m_configuration)
        throw GoogleSignInError::notConfiguredError();
    if (user.refreshToken.isEmpty())
        throw GoogleSignInError::authorizationRevokedError();
    QPointer<GoogleSignInClient> self(this);
    QList<QPair<QString, QString>> form { { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), user.refreshToken } };
    form.append(clientFields());
    std::optional<QJsonObject> reply;
    bool revoked = false;
    try {
        auto exchange = tokenRequest(form, true);
        reply = co_await std::move(exchange);
    } catch (const GoogleSignInError& error) {
        if (error.code() != GoogleSignInError::authorizationRevoked)
            throw;
        revoked = true;
    }
    if (revoked) {
        // Google no longer accepts this sign-in: keeping it would only fail again at every launch.
        if (self) {
            auto forgetting = self->forgetStoredSignIn();
            co_await std::move(forgetting);
        }
        throw GoogleSignInError::authorizationRevokedError();
    }
    GoogleUser refreshed = userFromTokenReply(*reply, std::move(user));
    if (self) {
        auto saving = self->m_store.saveRenewal(refreshed);
        const std::optional<KeychainStoreError> refusal = co_await std::move(saving);
        // The renewed tokens serve this process all the same, and are saved as soon as the keyring takes them.
        if (refusal)
            AppLogger::log(QStringLiteral("[GoogleSignIn] Could not keep the renewed Google tokens in the keyring (")
                    + refusal->reason() + QStringLiteral("); they are held in memory until it takes them"),
                LogLevel::Warn);
    }
    co_return refreshed;
}

QCoro::Task<QJsonObject> GoogleSignInClient::tokenRequest(QList<QPair<QString, QString>> form, bool refreshing)
{
    const QUrl endpoint = Endpoints::shared().googleOAuthToken();
    if (!endpoint.isValid() || endpoint.isEmpty())
        throw GoogleSignInError::notConfiguredError();
    ProviderRequest request = ProviderNetwork::request(endpoint);
    request.setTransferTimeout(HttpExchange::timeoutMilliseconds);
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    auto sending = HttpExchange::send("POST", request, HttpExchange::formBody(form));
    const HttpReply reply = co_await std::move(sending);
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (!reply.isSuccess()) {
        const QJsonObject answer = document.object();
        const QString error = answer.value(QStringLiteral("error")).toString();
        if (refreshing && error == u"invalid_grant")
            throw GoogleSignInError::authorizationRevokedError();
        QString reason = error.isEmpty() ? QStringLiteral("no error code") : error;
        const QString description = answer.value(QStringLiteral("error_description")).toString();
        if (!description.isEmpty())
            reason += QStringLiteral(": ") + description;
        throw GoogleSignInError::tokenRequestFailedError(reply.status, reason);
    }
    if (!document.isObject())
        throw GoogleSignInError::invalidTokenResponseError();
    co_return document.object();
}

QCoro::Task<void> GoogleSignInClient::saveUnsavedTokens()
{
    auto saving = m_store.saveHeld();
    co_await std::move(saving);
}

void GoogleSignInClient::saveUnsavedTokensBeforeQuit()
{
    m_store.saveHeldBeforeQuit();
}

void GoogleSignInClient::signOut()
{
    cancelPendingSignIn();
    auto forgetting = forgetStoredSignIn();
    Q_UNUSED(forgetting);
}

QCoro::Task<void> GoogleSignInClient::forgetStoredSignIn()
{
    try {
        auto removing = m_store.remove();
        co_await std::move(removing);
    } catch (...) {
        AppLogger::log(QStringLiteral("[GoogleSignIn] Could not remove the saved Google sign-in from the keyring: ")
                + describeCurrentException(),
            LogLevel::Warn);
    }
}

} // namespace tarnwick
