// The browser sign-in of BoxAuthProvider: Box's authorization page, with the token-exchange backend as its redirect
// target; the backend's redirect is BoxOAuthCoordinator's.

#include "app/providers/box/box_auth_provider.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/box/box_http.h"
#include "app/providers/box/box_oauth_coordinator.h"
#include "app/providers/box/box_oauth_state.h"
#include "app/providers/box/one_shot_completion.h"
#include "app/services/app_logger.h"
#include "app/services/app_properties.h"

#include <QScopeGuard>
#include <QUuid>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[BoxAuthProvider] ");

void log(const QString& message, LogLevel level)
{
    AppLogger::log(tag + message, level);
}

} // namespace

// Makes a fresh upper-case UUID as the CSRF value and packs it with the app's redirect URI into
// the state through BoxOAuthState::encode. The redirect_uri sent to Box is the token-exchange
// backend's callback address, not the app's own. Throws a badRequest error if the base or callback
// address cannot be built, or if the finished URL is invalid. The state is returned with the URL
// so that the pending sign-in can be matched on its way back.
BoxAuthProvider::AuthorizeRequest BoxAuthProvider::makeAuthorizeURL(
    const QString& clientID, const QString& appRedirectURI)
{
    const QString csrf = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString state = BoxOAuthState::encode(csrf, appRedirectURI);
    const std::optional<QUrl> base = BoxHttp::authorizeUrl();
    const std::optional<QUrl> callback = BoxHttp::tokenExchangeUrl(QString::fromLatin1(callbackPath));
    if (!base || !callback) {
        log(QStringLiteral("Failed to build authorization URL"), LogLevel::Error);
        throw makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("Invalid Box authorization URL"));
    }
    // Every value is encoded in full: a "+" left raw in the state would come back as a blank.
    const QList<QPair<QString, QString>> items { { QStringLiteral("response_type"), QStringLiteral("code") },
        { QStringLiteral("client_id"), clientID },
        { QStringLiteral("redirect_uri"), callback->toString(QUrl::FullyEncoded) },
        { QStringLiteral("scope"), QStringLiteral("root_readwrite") }, { QStringLiteral("state"), state } };
    QString query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty())
            query += u'&';
        query += QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    }
    QUrl url = *base;
    // The query is already percent-encoded; StrictMode leaves an invalid character as an error on
    // the QUrl, which the isValid check below turns into the same badRequest error.
    url.setQuery(query, QUrl::StrictMode);
    if (!url.isValid()) {
        log(QStringLiteral("Failed to build authorization URL"), LogLevel::Error);
        throw makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("Invalid Box authorization URL"));
    }
    return { url, state };
}

// Fails at once with badRequest when no client ID is configured. Otherwise it publishes a give-up
// handle in m_signingIn for cancelSignIn, then awaits two steps through that handle: clearing the
// cached root folder, and then the one-shot completion that BoxOAuthCoordinator holds for the
// redirect.
QCoro::Task<void> BoxAuthProvider::signIn()
{
    const QString clientID
        = AppProperties::string(QString::fromLatin1(AppProperties::boxClientIDKey)).value_or(QString());
    if (clientID.isEmpty())
        throw makeTarnwickError(TarnwickErrorCode::badRequest,
            QStringLiteral("BoxClientID not configured in the application properties. See README.md (Box)"));
    // Heard from here on: the keyring may keep the first step waiting on an unlock prompt.
    const SignInGiveUp giveUp(std::make_exception_ptr(Error(QString::fromLatin1(tarnwickErrorDomain),
                                  AuthProvider::userCancelledErrorCode, QStringLiteral("Box sign-in was cancelled"))),
        tag.trimmed());
    m_signingIn = giveUp;
    // However it ends, an ended sign-in is no longer the one under way.
    const auto forget = qScopeGuard([self = weak_from_this(), giveUp] {
        if (const std::shared_ptr<BoxAuthProvider> provider = self.lock(); provider && provider->m_signingIn == giveUp)
            provider->m_signingIn.reset();
    });
    auto clearing = giveUp.step(clearCachedRootFolderID(), QStringLiteral("Forgetting the cached root folder"));
    co_await std::move(clearing);
    log(QStringLiteral("Starting Box sign-in flow (BFF pattern)"), LogLevel::Debug);

    const QString redirectURI = appRedirectURI();
    log(QStringLiteral("Current bundle ID: ") + bundleIdentifier(), LogLevel::Debug);
    log(QStringLiteral("App redirect URI: ") + redirectURI, LogLevel::Debug);
    const AuthorizeRequest authorize = makeAuthorizeURL(clientID, redirectURI);
    // The query holds the state; the address alone is enough to follow the flow.
    log(QStringLiteral("Opening authorization URL: ")
            + authorize.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo),
        LogLevel::Debug);

    // The completion is shared between the coordinator's pending sign-in and the wait below. The
    // pending entry is registered before the browser opens and holds the provider, the state to
    // match, the redirect URI and the give-up handle.
    const auto completion = std::make_shared<OneShotCompletion>();
    BoxOAuthCoordinator::setPendingSignIn({ shared_from_this(), completion, authorize.state, redirectURI, giveUp });
    // A browser that will not open is only logged; the sign-in still waits on the completion until
    // it is completed or given up.
    if (m_browserOpener && m_browserOpener(authorize.url))
        log(QStringLiteral("Opened default browser for Box OAuth"), LogLevel::Debug);
    else
        log(QStringLiteral("Failed to open the default browser for Box OAuth"), LogLevel::Error);

    auto waiting = giveUp.step(OneShotCompletion::wait(completion));
    co_await std::move(waiting);
}

// Takes and clears m_signingIn in one step. Returns false only when a sign-in was under way and
// its giveUp() refused; m_signingIn then stays cleared. With no sign-in under way, it still
// cancels the coordinator's pending sign-in and returns true.
bool BoxAuthProvider::cancelSignIn()
{
    const std::optional<SignInGiveUp> signingIn = std::exchange(m_signingIn, std::nullopt);
    if (signingIn && !signingIn->giveUp())
        return false;
    BoxOAuthCoordinator::cancelPendingSignIn();
    return true;
}

} // namespace tarnwick
