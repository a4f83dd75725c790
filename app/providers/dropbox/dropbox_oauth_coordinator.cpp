/*
 * Runs the Dropbox PKCE sign-in through one state shared by the whole process. signIn makes the
 * verifier, challenge and state, starts a loopback listener, opens the browser at the authorize
 * URL, and waits on a DropboxSignInWait. Answers come back through handleRedirect: an own redirect
 * with a code is exchanged by requestTokens, and a "db-" scheme redirect is parsed by
 * handleClientRedirect. Every outcome passes through finishPendingSignIn or endSignIn, which clear
 * the pending state and end the wait once. completeWithGrant then applies a grant to the provider.
 * A newer signIn, or cancelPendingSignIn, ends the earlier wait as cancelled.
 */
#include "app/providers/dropbox/dropbox_oauth_coordinator.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/sign_in/loopback_redirect_receiver.h"
#include "app/engine/sign_in/oauth_pkce.h"
#include "app/engine/sign_in/sign_in_browser.h"
#include "app/engine/sign_in/sign_in_give_up.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_token_request.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/app_logger.h"
#include "app/services/app_properties.h"
#include "core/clock.h"
#include "core/platform/endpoints.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QUrlQuery>

namespace tarnwick {

// The waiting signIn(): resumed exactly once, with success or a failure.
struct DropboxSignInWait {
    // signIn awaits `done`; promise.finish() in end() resumes it.
    QPromise<void> promise;
    QFuture<void> done;
    // Null after end() means success; anything else is rethrown by signIn.
    std::exception_ptr failure;
    // end() honours only its first call, so a late cancel after success, or a second failure,
    // changes nothing.
    bool ended = false;
    // Reaches the sign-in's token request and save as well as this wait.
    SignInGiveUp giveUp;

    // The promise is started here, so `done` is a running future that signIn can await before any
    // answer comes.
    explicit DropboxSignInWait(std::exception_ptr cancelled)
        : giveUp(std::move(cancelled), QStringLiteral("[DropboxOAuthCoordinator]"))
    {
        done = promise.future();
        promise.start();
    }

    // The first outcome wins; later calls return without touching `failure`.
    void end(std::exception_ptr outcome)
    {
        if (ended)
            return;
        ended = true;
        failure = std::move(outcome);
        promise.finish();
    }
};

namespace {

const QString coordinatorTag = QStringLiteral("[DropboxOAuthCoordinator] ");
const QString callbackPath = QStringLiteral("oauth/dropbox");

struct PendingSignIn {
    // Held weakly, so a waiting sign-in does not keep the provider alive; completeWithGrant
    // reports tokenUnavailable when it is gone.
    std::weak_ptr<DropboxAuthProvider> provider;
    std::shared_ptr<DropboxSignInWait> wait;
};

struct CoordinatorState {
    std::optional<PendingSignIn> pendingSignIn;
    // Set by signIn and cleared once a code exchange is accepted or the sign-in ends; whether it
    // is present decides which path handleRedirect takes.
    std::optional<QString> pendingCodeVerifier;
    std::optional<QString> pendingRedirectURI;
    std::optional<QString> pendingState;
    // Both are set by the first signIn only; later sign-ins keep the first app key for matching
    // "db-" schemes.
    bool dropboxClientConfigured = false;
    QString clientAppKey;
    // The listener of the pending sign-in; it goes when the sign-in ends.
    QPointer<LoopbackRedirectReceiver> receiver;
    // The newest sign-in, until it ends: still pending, or taking its tokens.
    std::weak_ptr<DropboxSignInWait> signingIn;
};

CoordinatorState& state()
{
    // A function-local static, built on first use, so every coordinator call shares one state.
    static CoordinatorState current;
    return current;
}

QString bundleIdentifier()
{
    // Empty when the property is missing; signIn refuses to start in that case.
    return AppProperties::string(QString::fromLatin1(AppProperties::bundleIdentifierKey)).value_or(QString());
}

// The application ships its texts in English only.
QString preferredLocalization()
{
    return QStringLiteral("en");
}

// Percent-encodes each name and value and joins the pairs with "&" in the order given. Example:
// ("a b", "x&y") becomes "a%20b=x%26y".
QString encodedQuery(const QList<QPair<QString, QString>>& items)
{
    QString query;
    for (const auto& [name, value] : items) {
        if (!query.isEmpty())
            query += u'&';
        query += QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    }
    return query;
}

// The answer of the loopback listener as the redirect URL it came with.
QUrl redirectUrl(const QUrl& redirectURI, const QVariantMap& answer)
{
    QList<QPair<QString, QString>> items;
    // QVariantMap iterates in key order, so the rebuilt query is sorted by name, and every value
    // is turned into a string.
    for (auto it = answer.begin(); it != answer.end(); ++it)
        items.append({ it.key(), it.value().toString() });
    QUrl url = redirectURI;
    // StrictMode, because the query is already encoded and must not be changed again.
    url.setQuery(encodedQuery(items), QUrl::StrictMode);
    return url;
}

// Matches scheme, host, port and path against the current listener's URI and ignores the query;
// without a listener nothing counts as loopback.
bool isLoopbackRedirect(const QUrl& url)
{
    const CoordinatorState& current = state();
    if (!current.receiver)
        return false;
    const QUrl expected = current.receiver->redirectUri();
    return url.scheme() == expected.scheme() && url.host() == expected.host() && url.port() == expected.port()
        && url.path() == expected.path();
}

Error signInError(TarnwickErrorCode code, const QString& message)
{
    return makeTarnwickError(code, message);
}

std::exception_ptr cancelled()
{
    // Uses AuthProvider::userCancelledErrorCode instead of a TarnwickErrorCode, which keeps a
    // cancellation apart from the unauthorized and badRequest failures.
    return std::make_exception_ptr(Error(QString::fromLatin1(tarnwickErrorDomain), AuthProvider::userCancelledErrorCode,
        QStringLiteral("Dropbox sign-in was cancelled")));
}

// The values of a query that have one, by name; of a repeated name the first counts.
QMap<QString, QString> valuesOf(const QUrlQuery& query)
{
    QMap<QString, QString> values;
    // Values are fully decoded. Example: "?code=a&code=b" gives code "a".
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (!values.contains(name))
            values.insert(name, value);
    }
    return values;
}

} // namespace

QString DropboxOAuthCoordinator::makePKCECodeVerifier()
{
    return OAuthPkce::generate(32).verifier;
}

QString DropboxOAuthCoordinator::makePKCECodeChallenge(const QString& verifier)
{
    return OAuthPkce::challengeFor(verifier);
}

std::optional<QUrl> DropboxOAuthCoordinator::makeAuthorizeURL(
    const QString& appKey, const QString& redirectURI, const QString& codeChallenge, const QString& stateValue)
{
    QUrl authorize;
    try {
        // An endpoint lookup that throws, or that gives an empty or invalid URL, yields nullopt;
        // signIn turns that into its "Failed to build" error.
        authorize = Endpoints::shared().dropboxOAuthAuthorize();
    } catch (const EndpointsError&) {
        return std::nullopt;
    }
    if (authorize.isEmpty() || !authorize.isValid())
        return std::nullopt;
    // setQuery replaces any query the endpoint URL already had.
    authorize.setQuery(
        encodedQuery({ { QStringLiteral("client_id"), appKey }, { QStringLiteral("redirect_uri"), redirectURI },
            { QStringLiteral("response_type"), QStringLiteral("code") },
            { QStringLiteral("code_challenge"), codeChallenge },
            { QStringLiteral("code_challenge_method"), QStringLiteral("S256") },
            { QStringLiteral("token_access_type"), QStringLiteral("offline") }, { QStringLiteral("state"), stateValue },
            { QStringLiteral("disable_signup"), QStringLiteral("true") },
            { QStringLiteral("locale"), preferredLocalization() } }),
        QUrl::StrictMode);
    if (!authorize.isValid())
        return std::nullopt;
    return authorize;
}

QCoro::Task<void> DropboxOAuthCoordinator::signIn(std::shared_ptr<DropboxAuthProvider> provider)
{
    const QString appKey = DropboxAuthProvider::dropboxAppKey();
    // These checks run before any state is touched, so a failing signIn leaves an earlier pending
    // sign-in as it was.
    if (appKey.isEmpty())
        throw signInError(TarnwickErrorCode::badRequest,
            QStringLiteral("DropboxAppKey not configured in the application properties. See the Dropbox section of "
                           "README.md"));
    if (bundleIdentifier().isEmpty())
        throw signInError(TarnwickErrorCode::badRequest, QStringLiteral("Bundle identifier not available"));

    const QString verifier = makePKCECodeVerifier();
    const QString challenge = makePKCECodeChallenge(verifier);
    // The state comes from a second generate call; only the verifier of the first one is used.
    const QString stateValue = OAuthPkce::generate(32).state;
    auto receiver = std::make_unique<LoopbackRedirectReceiver>(
        LoopbackRedirectReceiver::Options { QStringLiteral("Dropbox"), callbackPath, stateValue });
    // A refused answer (a stale or forged one) must not end the sign-in: the listener stays until it ends.
    receiver->setKeepListening(true);
    const QString redirectURI = receiver->redirectUri().toString();
    const std::optional<QUrl> authorizeURL
        = receiver->isListening() ? makeAuthorizeURL(appKey, redirectURI, challenge, stateValue) : std::nullopt;
    if (!authorizeURL)
        throw signInError(TarnwickErrorCode::badRequest, QStringLiteral("Failed to build Dropbox auth URL"));

    CoordinatorState& current = state();
    // Records the app key on the first sign-in only.
    if (!current.dropboxClientConfigured) {
        current.clientAppKey = appKey;
        current.dropboxClientConfigured = true;
    }
    // A newer sign-in replaces the one still waiting, which ends as cancelled.
    if (current.pendingSignIn) {
        // clearPending runs before the old wait ends, so pendingSignIn no longer points at it.
        // giveUp then stops its token request or save before it is ended as cancelled.
        const std::shared_ptr<DropboxSignInWait> replaced = current.pendingSignIn->wait;
        clearPending();
        replaced->giveUp.giveUp();
        replaced->end(cancelled());
    }
    // cancelled() is the error that the steps of this sign-in raise if they are given up.
    auto wait = std::make_shared<DropboxSignInWait>(cancelled());
    current.signingIn = wait;
    current.pendingSignIn = PendingSignIn { provider, wait };
    current.pendingCodeVerifier = verifier;
    current.pendingRedirectURI = redirectURI;
    current.pendingState = stateValue;
    // The listener is released from the unique_ptr; clearPending later cancels it and calls
    // deleteLater, and the QPointer turns null once it is destroyed.
    LoopbackRedirectReceiver* listener = receiver.release();
    current.receiver = listener;
    const QUrl listenerURI = listener->redirectUri();
    // The listener is the connection's context, so the handler goes away with it. The barrier
    // keeps an exception in handleRedirect from escaping the signal.
    QObject::connect(
        listener, &LoopbackRedirectReceiver::answerReceived, listener, [listenerURI](const QVariantMap& answer) {
            AppExceptionBarrier::run(u"[DropboxOAuthCoordinator]", u"Handling the sign-in answer",
                [&] { handleRedirect(redirectUrl(listenerURI, answer)); });
        });

    // When the browser does not open, the wait is already ended here, so the co_await below
    // returns at once and rethrows the failure.
    if (!provider->browser()->open(*authorizeURL)) {
        finishPendingSignIn(std::make_exception_ptr(signInError(
            TarnwickErrorCode::badRequest, QStringLiteral("Could not open a web browser for the Dropbox sign-in"))));
    }
    co_await wait->done;
    // A null failure means completeWithGrant finished with success.
    if (wait->failure)
        std::rethrow_exception(wait->failure);
}

bool DropboxOAuthCoordinator::isClientScheme(const QString& scheme)
{
    return scheme.startsWith(QLatin1String("db-"));
}

bool DropboxOAuthCoordinator::handleRedirect(const QUrl& url)
{
    // Accepts three kinds of URL: the loopback listener's, a scheme equal to the bundle identifier
    // ignoring case, or a scheme starting with "db-". Any other URL returns false without touching
    // state.
    const QString scheme = url.scheme();
    if (scheme.isEmpty())
        return false;
    CoordinatorState& current = state();
    const QString bundleID = bundleIdentifier();
    const bool loopback = isLoopbackRedirect(url);
    if (!loopback && scheme.toLower() != bundleID.toLower()) {
        if (!isClientScheme(scheme))
            return false;
    }
    const bool ownRedirect = loopback || scheme.toLower() == bundleID.toLower();
    // Checked only for bundle-identifier schemes: one containing ".debug" is refused, and a
    // difference in case is only logged.
    if (ownRedirect && !loopback) {
        if (scheme.toLower().contains(QLatin1String(".debug"))) {
            AppLogger::log(coordinatorTag
                    + QStringLiteral("REJECTED: Release build received debug bundle ID URL scheme '%1' - ignoring")
                          .arg(scheme),
                LogLevel::Warn);
            return false;
        }
        if (scheme != bundleID)
            AppLogger::log(coordinatorTag
                    + QStringLiteral("URL scheme case differs: received '%1', expected '%2' - processing anyway "
                                     "(case-insensitive match)")
                          .arg(scheme, bundleID),
                LogLevel::Debug);
    }
    AppLogger::log(coordinatorTag
            + QStringLiteral("Processing Dropbox redirect: scheme=%1, bundleID=%2, pending=%3, pkcePending=%4")
                  .arg(scheme, bundleID, current.pendingSignIn ? QStringLiteral("true") : QStringLiteral("false"),
                      current.pendingCodeVerifier ? QStringLiteral("true") : QStringLiteral("false")),
        LogLevel::Debug);

    // When exchangeCode accepts the URL, the PKCE values are dropped, but pendingSignIn stays
    // until the tokens arrive. When it refuses, the verifier is still set, so the check below logs
    // the warning and returns false.
    if (ownRedirect && current.pendingCodeVerifier && current.pendingSignIn) {
        if (exchangeCode(url, *current.pendingCodeVerifier, current.pendingRedirectURI.value_or(QString()),
                current.pendingState.value_or(QString()), current.pendingSignIn->wait)) {
            current.pendingCodeVerifier.reset();
            current.pendingRedirectURI.reset();
            current.pendingState.reset();
            return true;
        }
    }
    // The verifier lives only in this file's state and is cleared only after an accepted code or
    // when the sign-in ends, so the client path is reached only while a sign-in is still pending
    // after its code was accepted.
    if (!current.pendingSignIn || current.pendingCodeVerifier) {
        AppLogger::log(coordinatorTag + QStringLiteral("No pending OAuth flow, ignoring redirect"), LogLevel::Warn);
        return false;
    }
    AppLogger::log(
        coordinatorTag + QStringLiteral("Handing the redirect to the Dropbox API client (scheme %1)").arg(scheme),
        LogLevel::Debug);
    return handleClientRedirect(url);
}

bool DropboxOAuthCoordinator::exchangeCode(const QUrl& url, const QString& verifier, const QString& redirectURI,
    const QString& expectedState, std::shared_ptr<DropboxSignInWait> wait)
{
    // Returning false lets handleRedirect fall through to its warning.
    if (!url.isValid() || !url.hasQuery()) {
        AppLogger::log(coordinatorTag + QStringLiteral("Bundle-ID redirect has no query"), LogLevel::Warn);
        return false;
    }
    const QMap<QString, QString> values = valuesOf(QUrlQuery(url));
    // An "error" answer ends the sign-in and still returns true, so the verifier is cleared.
    // access_denied counts as a cancellation; anything else is unauthorized, with
    // error_description or else the error name.
    if (values.contains(QStringLiteral("error"))) {
        const QString error = values.value(QStringLiteral("error"));
        const QString description = values.value(QStringLiteral("error_description"), error);
        endSignIn(wait,
            error == u"access_denied"
                ? cancelled()
                : std::make_exception_ptr(signInError(TarnwickErrorCode::unauthorized, description)));
        return true;
    }
    const QString code = values.value(QStringLiteral("code"));
    // The code must come with a state equal to the one this sign-in generated. A missing or
    // different state is refused, and the listener keeps waiting.
    if (values.contains(QStringLiteral("code")) && values.contains(QStringLiteral("state"))
        && values.value(QStringLiteral("state")) == expectedState) {
        // The token request runs detached; returning true clears the verifier at once, before the
        // tokens come back.
        AppExceptionBarrier::detach(requestTokens(code, verifier, redirectURI, std::move(wait)),
            coordinatorTag.trimmed(), QStringLiteral("Requesting the sign-in tokens"));
        return true;
    }
    AppLogger::log(
        coordinatorTag + QStringLiteral("Bundle-ID redirect missing code or state mismatch"), LogLevel::Warn);
    return false;
}

QCoro::Task<void> DropboxOAuthCoordinator::requestTokens(
    QString code, QString verifier, QString redirectURI, std::shared_ptr<DropboxSignInWait> wait)
{
    DropboxTokenRequest::Reply reply;
    try {
        // Wrapped in giveUp.step so that cancelPendingSignIn can stop the request. Any exception,
        // cancellation included, ends this sign-in through endSignIn.
        auto sending = wait->giveUp.step(
            DropboxTokenRequest::send({ { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
                { QStringLiteral("code"), code }, { QStringLiteral("code_verifier"), verifier },
                { QStringLiteral("redirect_uri"), redirectURI },
                { QStringLiteral("client_id"), DropboxAuthProvider::dropboxAppKey() },
                { QStringLiteral("locale"), preferredLocalization() } }),
            QStringLiteral("The token request"));
        reply = co_await std::move(sending);
    } catch (...) {
        endSignIn(wait, std::current_exception());
        co_return;
    }
    // The body decides, whatever the status.
    const QJsonValue accessToken = reply.json.value(QStringLiteral("access_token"));
    const QJsonValue uid = reply.json.value(QStringLiteral("uid"));
    if (!accessToken.isString() || !uid.isString()) {
        const QJsonValue description = reply.json.value(QStringLiteral("error_description"));
        endSignIn(wait,
            std::make_exception_ptr(signInError(TarnwickErrorCode::unauthorized,
                description.isString() ? description.toString() : QStringLiteral("Invalid token response"))));
        co_return;
    }
    DropboxTokenGrant grant;
    grant.accessToken = accessToken.toString();
    grant.uid = uid.toString();
    const QJsonValue refreshToken = reply.json.value(QStringLiteral("refresh_token"));
    if (refreshToken.isString())
        grant.refreshToken = refreshToken.toString();
    const QJsonValue lifetime = reply.json.value(QStringLiteral("expires_in"));
    // expiresAt is in seconds since the epoch. Example: now at 1,000,000,000,000 ms and expires_in
    // 14400 give 1,000,014,400.
    if (lifetime.isDouble())
        grant.expiresAt = static_cast<double>(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0 + lifetime.toDouble();
    // If this wait is no longer pending, the tokens are dropped; whatever replaced or cancelled it
    // has already ended it.
    CoordinatorState& current = state();
    // Only the sign-in whose code this was may take the tokens; a newer sign-in has ended it already.
    if (current.pendingSignIn && current.pendingSignIn->wait == wait)
        finishPendingSignIn(grant);
}

// When the wait is still the pending one, its state is cleared as it ends. A stale wait is ended
// directly, leaving a newer pending sign-in untouched.
void DropboxOAuthCoordinator::endSignIn(const std::shared_ptr<DropboxSignInWait>& wait, std::exception_ptr failure)
{
    CoordinatorState& current = state();
    if (current.pendingSignIn && current.pendingSignIn->wait == wait)
        finishPendingSignIn(std::move(failure));
    else
        wait->end(std::move(failure));
}

// Resets every pending value and stops and schedules deletion of the listener; it never ends a
// wait, which is left to its callers.
void DropboxOAuthCoordinator::clearPending()
{
    CoordinatorState& current = state();
    current.pendingSignIn.reset();
    current.pendingCodeVerifier.reset();
    current.pendingRedirectURI.reset();
    current.pendingState.reset();
    if (current.receiver) {
        current.receiver->cancel();
        current.receiver->deleteLater();
    }
    current.receiver = nullptr;
}

// With nothing pending the outcome is dropped. The pending entry is copied before clearPending
// resets it. A failure ends the wait now; a grant ends it later, in completeWithGrant.
void DropboxOAuthCoordinator::finishPendingSignIn(std::variant<DropboxTokenGrant, std::exception_ptr> outcome)
{
    CoordinatorState& current = state();
    if (!current.pendingSignIn)
        return;
    const PendingSignIn taken = *current.pendingSignIn;
    clearPending();
    if (const auto* failure = std::get_if<std::exception_ptr>(&outcome)) {
        taken.wait->end(*failure);
        return;
    }
    AppExceptionBarrier::detach(completeWithGrant(taken.provider, std::get<DropboxTokenGrant>(outcome), taken.wait),
        coordinatorTag.trimmed(), QStringLiteral("Applying the sign-in tokens"));
}

QCoro::Task<void> DropboxOAuthCoordinator::completeWithGrant(
    std::weak_ptr<DropboxAuthProvider> provider, DropboxTokenGrant grant, std::shared_ptr<DropboxSignInWait> wait)
{
    // The provider may be gone by the time the tokens arrive; the sign-in then fails as
    // tokenUnavailable.
    const std::shared_ptr<DropboxAuthProvider> signIn = provider.lock();
    if (!signIn) {
        wait->end(std::make_exception_ptr(
            makeTarnwickError(TarnwickErrorCode::tokenUnavailable, QStringLiteral("DropboxAuthProvider deallocated"))));
        co_return;
    }
    std::optional<QDateTime> expiresAt;
    if (grant.expiresAt)
        expiresAt = QDateTime::fromMSecsSinceEpoch(qRound64(*grant.expiresAt * 1000.0), Qt::UTC);
    try {
        // giveUp is passed along, so a cancellation can also stop the save.
        auto applying = signIn->applySignIn(grant.accessToken, grant.uid, grant.refreshToken, expiresAt, wait->giveUp);
        co_await std::move(applying);
    } catch (...) {
        wait->end(std::current_exception());
        co_return;
    }
    // The account fetch is detached; the sign-in reports success without waiting for it.
    AppExceptionBarrier::detach(signIn->fetchAccountInfoIfNeeded(), QStringLiteral("[DropboxAuthProvider]"),
        QStringLiteral("Fetching the account"));
    AppLogger::log(QStringLiteral("[DropboxAuthProvider] Sign-in succeeded"), LogLevel::Info);
    wait->end(nullptr);
}

// Returns false, changing nothing, only when the newest sign-in's giveUp refuses. With no sign-in
// at all it still returns true.
bool DropboxOAuthCoordinator::cancelPendingSignIn()
{
    const std::shared_ptr<DropboxSignInWait> signingIn = state().signingIn.lock();
    if (signingIn && !signingIn->giveUp.giveUp())
        return false;
    finishPendingSignIn(cancelled());
    // Past its browser answer the sign-in is no longer pending, but it is not over: it ends here all the same.
    if (signingIn)
        signingIn->end(cancelled());
    return true;
}

// success passes the grant on; error and a missing result become unauthorized; cancel becomes a
// cancellation; none falls out of the switch to the "no result" failure.
void DropboxOAuthCoordinator::handleClientOAuthResult(const std::optional<ClientOAuthResult>& result)
{
    const auto failure = [](const QString& message) {
        return std::make_exception_ptr(makeTarnwickError(TarnwickErrorCode::unauthorized, message));
    };
    if (!result) {
        finishPendingSignIn(failure(QStringLiteral("Dropbox OAuth returned no result")));
        return;
    }
    switch (result->kind) {
    case ClientOAuthResult::Kind::success:
        finishPendingSignIn(result->grant);
        return;
    case ClientOAuthResult::Kind::error:
        finishPendingSignIn(failure(result->message.value_or(QStringLiteral("Dropbox OAuth error"))));
        return;
    case ClientOAuthResult::Kind::cancel:
        finishPendingSignIn(cancelled());
        return;
    case ClientOAuthResult::Kind::none:
        break;
    }
    finishPendingSignIn(failure(QStringLiteral("Dropbox OAuth returned no result")));
}

bool DropboxOAuthCoordinator::handleClientRedirect(const QUrl& url)
{
    // The client's own redirects come back on "db-<app key>"; it takes those and no others.
    const CoordinatorState& current = state();
    // The scheme is compared, ignoring case, with "db-" plus the app key recorded by the first
    // signIn.
    if (!current.dropboxClientConfigured
        || url.scheme().compare(QStringLiteral("db-") + current.clientAppKey, Qt::CaseInsensitive) != 0)
        return false;
    // Values are read from the fragment first, and from the query only when the fragment holds
    // none.
    QUrlQuery query(url.fragment(QUrl::FullyEncoded));
    if (query.isEmpty())
        query = QUrlQuery(url);
    const QMap<QString, QString> values = valuesOf(query);
    ClientOAuthResult result;
    // access_denied counts as a cancellation. Any other error keeps its description. An
    // access_token with a uid is a success, and its expiry is worked out as in requestTokens.
    // Anything else goes on as a default-built result.
    if (values.value(QStringLiteral("error")) == u"access_denied") {
        result.kind = ClientOAuthResult::Kind::cancel;
    } else if (values.contains(QStringLiteral("error"))) {
        result.kind = ClientOAuthResult::Kind::error;
        result.message = values.value(QStringLiteral("error_description"), values.value(QStringLiteral("error")));
    } else if (values.contains(QStringLiteral("access_token")) && values.contains(QStringLiteral("uid"))) {
        result.kind = ClientOAuthResult::Kind::success;
        result.grant.accessToken = values.value(QStringLiteral("access_token"));
        result.grant.uid = values.value(QStringLiteral("uid"));
        if (values.contains(QStringLiteral("refresh_token")))
            result.grant.refreshToken = values.value(QStringLiteral("refresh_token"));
        bool ok = false;
        // A missing or non-numeric expires_in leaves ok false, and the grant then has no expiry.
        const double lifetime = values.value(QStringLiteral("expires_in")).toDouble(&ok);
        if (ok)
            result.grant.expiresAt = static_cast<double>(Clock::shared().now().toMSecsSinceEpoch()) / 1000.0 + lifetime;
    }
    // Returns true whenever the scheme matched, even when the URL carried nothing usable.
    handleClientOAuthResult(result);
    return true;
}

bool DropboxOAuthCoordinator::hasPendingSignIn()
{
    return state().pendingSignIn.has_value();
}

bool DropboxOAuthCoordinator::hasPendingCodeVerifier()
{
    return state().pendingCodeVerifier.has_value();
}

std::optional<QString> DropboxOAuthCoordinator::pendingRedirectURI()
{
    return state().pendingRedirectURI;
}

} // namespace tarnwick
