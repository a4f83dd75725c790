/*
 * Finishes a Box sign-in from the redirect URL the shell hands over. The pending sign-in sits in
 * one process-wide slot guarded by pendingMutex, and each path that ends it first takes it out of
 * the slot under that mutex, so only the taker finishes its continuation. handleRedirect filters
 * the URL by scheme, host and path. It then fails the sign-in on an error or a bad state, or
 * builds a BoxAccessToken from the query and starts completeWithAccount. That coroutine looks the
 * account up, takes the slot only if it still holds the same giveUp, and hands the token to
 * applyAndResume, which applies it to the provider and finishes the continuation.
 */
#include "app/providers/box/box_oauth_coordinator.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/providers/box/box_auth_provider.h"
#include "app/providers/box/box_http.h"
#include "app/providers/box/box_oauth_state.h"
#include "app/providers/box/one_shot_completion.h"
#include "app/services/app_logger.h"
#include "core/decimal_integer.h"

#include <mutex>
#include <optional>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[BoxOAuthCoordinator] ");

void log(const QString& message, LogLevel level)
{
    AppLogger::log(tag + message, level);
}

// Every read or write of pendingSignIn happens under this mutex, and no continuation is finished
// while it is held.
std::mutex pendingMutex;
std::optional<BoxOAuthCoordinator::PendingSignIn> pendingSignIn;

std::optional<BoxOAuthCoordinator::PendingSignIn> takePending()
{
    const std::lock_guard lock(pendingMutex);
    std::optional<BoxOAuthCoordinator::PendingSignIn> taken = std::move(pendingSignIn);
    // Moving out of an optional leaves it engaged with a moved-from value; reset() is what empties
    // the slot.
    pendingSignIn.reset();
    return taken;
}

// The code of a sign-in that a redirect ended with a failure.
constexpr int signInRedirectFailed = 1;

// An Error in the tarnwick domain, with code 1 unless the caller passes another, such as
// AuthProvider::userCancelledErrorCode.
Error signInError(const QString& message, int code = signInRedirectFailed)
{
    return Error(QString::fromLatin1(tarnwickErrorDomain), code, message);
}

void fail(const QString& message, int code = signInRedirectFailed)
{
    // Goes through resumeWith, so the failure ends whatever sign-in is pending; when none waits it
    // is only logged.
    BoxOAuthCoordinator::resumeWith(std::make_exception_ptr(signInError(message, code)));
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The pending sign-in when it is the one `giveUp` belongs to: an answer of a sign-in given up meanwhile must not
// complete a newer one.
std::optional<BoxOAuthCoordinator::PendingSignIn> takePendingOf(const SignInGiveUp& giveUp)
{
    const std::lock_guard lock(pendingMutex);
    // A different giveUp means the slot now holds another sign-in, which is left in place.
    if (!pendingSignIn || pendingSignIn->giveUp != giveUp)
        return std::nullopt;
    std::optional<BoxOAuthCoordinator::PendingSignIn> taken = std::move(pendingSignIn);
    pendingSignIn.reset();
    return taken;
}

// Applies the token to the provider that waits, then lets its signIn() return.
QCoro::Task<void> applyAndResume(BoxOAuthCoordinator::PendingSignIn pending, BoxAccessToken token)
{
    log(QStringLiteral("Calling provider.applySignIn"), LogLevel::Debug);
    std::exception_ptr failure;
    try {
        auto applying = pending.provider->applySignIn(std::move(token), pending.giveUp);
        co_await std::move(applying);
    } catch (...) {
        failure = std::current_exception();
    }
    log(failure ? QStringLiteral("Token not applied, resuming continuation")
                : QStringLiteral("Token applied, resuming continuation"),
        LogLevel::Debug);
    // An empty failure tells the continuation the token was applied; either way the sign-in ends
    // here, its slot already emptied by the caller.
    pending.continuation->finish(failure);
}

// Asks Box whose token it is, then completes the pending sign-in with the full token set.
QCoro::Task<void> completeWithAccount(BoxAccessToken token, SignInGiveUp giveUp)
{
    QString accountID;
    std::exception_ptr failure;
    try {
        auto asking
            = giveUp.step(BoxOAuthCoordinator::fetchAccountID(token.accessToken), QStringLiteral("The account lookup"));
        accountID = co_await std::move(asking);
    } catch (...) {
        failure = std::current_exception();
    }
    // Taken only after the lookup, so a sign-in that was replaced or cancelled while Box answered
    // is left alone; setPendingSignIn or cancelPendingSignIn has finished its continuation
    // already.
    std::optional<BoxOAuthCoordinator::PendingSignIn> pending = takePendingOf(giveUp);
    if (!pending) {
        // Given up or replaced meanwhile: it has ended already.
        co_return;
    }
    if (failure) {
        log(QStringLiteral("Failed to fetch account ID: ") + describeException(failure), LogLevel::Error);
        pending->continuation->finish(failure);
        co_return;
    }
    log(QStringLiteral("Successfully received tokens from backend"), LogLevel::Debug);
    token.accountID = accountID;
    // Not awaited: applyAndResume finishes the continuation on its own.
    auto applying = applyAndResume(std::move(*pending), std::move(token));
    Q_UNUSED(applying);
}

// The CSRF test of a consumed redirect; false after it has ended the sign-in.
bool stateMatches(const QUrl& url, const QString& expectedState)
{
    // Both the received and the stored state are decoded to their CSRF member; a failure to decode
    // either side ends the sign-in with code 1, as does a mismatch.
    const std::optional<QString> received = BoxOAuthState::queryValue(url, QStringLiteral("state"));
    const std::optional<QString> receivedCsrf
        = received ? BoxOAuthState::csrf(QUrl::fromPercentEncoding(received->toUtf8())) : std::nullopt;
    if (!receivedCsrf) {
        // Without a readable state there is no telling whose sign-in this is: it is refused.
        log(QStringLiteral("Invalid or missing state parameter"), LogLevel::Warn);
        fail(QStringLiteral("Invalid state parameter"));
        return false;
    }
    const std::optional<QString> expectedCsrf = BoxOAuthState::csrf(expectedState);
    if (!expectedCsrf) {
        log(QStringLiteral("Failed to decode original state"), LogLevel::Error);
        fail(QStringLiteral("Invalid state parameter"));
        return false;
    }
    if (*receivedCsrf != *expectedCsrf) {
        log(QStringLiteral("CSRF token mismatch - possible attack"), LogLevel::Error);
        fail(QStringLiteral("OAuth state mismatch"));
        return false;
    }
    log(QStringLiteral("CSRF token verified"), LogLevel::Debug);
    return true;
}

bool pathMatches(const QUrl& url)
{
    const QString path = url.path();
    // "/box", "box" and "/x/box" pass here; "/a/box/b" passes on the split below; "/boxes" fails
    // both.
    if (path == QLatin1String("/box") || path == QLatin1String("box") || path.endsWith(QLatin1String("/box")))
        return true;
    return path.split(u'/', Qt::SkipEmptyParts).contains(QStringLiteral("box"));
}

} // namespace

QString BoxOAuthCoordinator::loggableText(const QUrl& url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

void BoxOAuthCoordinator::setPendingSignIn(PendingSignIn pending)
{
    std::optional<PendingSignIn> replaced;
    {
        const std::lock_guard lock(pendingMutex);
        replaced = std::move(pendingSignIn);
        pendingSignIn = std::move(pending);
    }
    // The old continuation is finished after the lock is released, so one that calls back into the
    // coordinator does not find the mutex already held.
    if (replaced)
        replaced->continuation->finish(
            std::make_exception_ptr(signInError(QStringLiteral("Box sign-in was replaced by a newer sign-in"))));
}

bool BoxOAuthCoordinator::hasPendingSignIn()
{
    const std::lock_guard lock(pendingMutex);
    return pendingSignIn.has_value();
}

bool BoxOAuthCoordinator::handleRedirect(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (scheme.isEmpty())
        return false;
    const QString bundle = BoxAuthProvider::bundleIdentifier();
    log(QStringLiteral("Current bundle ID: ") + bundle + QStringLiteral(", received scheme: ") + scheme,
        LogLevel::Debug);
    // Case is ignored: a scheme of "MyApp" matches a bundle identifier of "myapp".
    if (scheme.toLower() != bundle.toLower()) {
        log(QStringLiteral("Scheme mismatch: received '") + scheme + QStringLiteral("', expected '") + bundle
                + QStringLiteral("' - ignoring (likely for other app instance)"),
            LogLevel::Debug);
        return false;
    }
    if (scheme.toLower().contains(QStringLiteral(".debug"))) {
        log(QStringLiteral("REJECTED: Release build received debug URL scheme '") + scheme
                + QStringLiteral("' - ignoring"),
            LogLevel::Warn);
        return false;
    }
    const bool hostMatches = !url.host().isEmpty() && url.host().toLower() == QLatin1String("oauth");
    const bool pathMatch = pathMatches(url);
    // The whole text is tested without its query, which carries the tokens.
    const bool urlContainsBox = loggableText(url).toLower().contains(QStringLiteral("box"));
    log(QStringLiteral("URL match check: schemeMatches=true, hostMatches=") + flag(hostMatches)
            + QStringLiteral(", pathMatches=") + flag(pathMatch) + QStringLiteral(", urlContainsBox=")
            + flag(urlContainsBox),
        LogLevel::Debug);
    // Any one test is enough: "<bundle>://oauth" passes on its host alone, "<bundle>://x/box" on
    // its path.
    if (!hostMatches && !pathMatch && !urlContainsBox) {
        log(QStringLiteral("URL does not match Box redirect pattern"), LogLevel::Debug);
        return false;
    }
    log(QStringLiteral("Received Box OAuth redirect (from backend): ") + loggableText(url), LogLevel::Debug);

    // Only copied: the slot keeps the sign-in until fail, resumeWith or completeWithAccount takes
    // it.
    std::optional<QString> expectedState;
    std::optional<SignInGiveUp> giveUp;
    {
        const std::lock_guard lock(pendingMutex);
        if (pendingSignIn) {
            expectedState = pendingSignIn->state;
            giveUp = pendingSignIn->giveUp;
        }
    }
    if (!expectedState || !giveUp) {
        log(QStringLiteral("Received redirect but no pending OAuth flow"), LogLevel::Warn);
        return false;
    }

    // From here on the URL is consumed, whatever becomes of the sign-in.
    if (const std::optional<QString> error = BoxOAuthState::queryValue(url, QStringLiteral("error"))) {
        // The description is preferred; "error=server_error" alone gives the message "Box OAuth
        // error: server_error".
        const QString message = BoxOAuthState::queryValue(url, QStringLiteral("error_description")).value_or(*error);
        log(QStringLiteral("Backend returned error: ") + message, LogLevel::Error);
        // The user declined on Box's page: a cancellation, not a refusal.
        fail(QStringLiteral("Box OAuth error: ") + message,
            *error == u"access_denied" ? AuthProvider::userCancelledErrorCode : signInRedirectFailed);
        return true;
    }
    // A false answer has already ended the sign-in, yet the URL still counts as consumed.
    if (!stateMatches(url, *expectedState))
        return true;
    const std::optional<QString> accessToken = BoxOAuthState::queryValue(url, QStringLiteral("access_token"));
    if (!accessToken) {
        log(QStringLiteral("No access_token in backend redirect"), LogLevel::Error);
        fail(QStringLiteral("Backend did not return access token"));
        return true;
    }
    BoxAccessToken token;
    token.accessToken = *accessToken;
    token.refreshToken = BoxOAuthState::queryValue(url, QStringLiteral("refresh_token"));
    token.sessionID = BoxOAuthState::queryValue(url, QStringLiteral("session_id"));
    token.folderID = BoxOAuthState::queryValue(url, QStringLiteral("folder_id"));
    const QString lifetime = BoxOAuthState::queryValue(url, QStringLiteral("expires_in"))
                                 .value_or(QString::number(BoxAuthProvider::defaultLifetimeSeconds));
    // "expires_in=3600" gives 3600; a missing value goes through the default's own text, and an
    // unparsable one such as "abc" falls back to the default too.
    token.expiresIn = parseDecimalInt64(lifetime).value_or(BoxAuthProvider::defaultLifetimeSeconds);
    // The giveUp lets completeWithAccount tell whether the slot still belongs to this sign-in once
    // the lookup returns.
    auto completing = completeWithAccount(std::move(token), *giveUp);
    Q_UNUSED(completing);
    return true;
}

void BoxOAuthCoordinator::resumeWith(Result result)
{
    // Taken before anything is applied, so a second call or a late redirect finds nothing waiting.
    std::optional<PendingSignIn> pending = takePending();
    if (!pending) {
        log(QStringLiteral("resumeWith called but no pending OAuth flow"), LogLevel::Warn);
        return;
    }
    if (const auto* failure = std::get_if<std::exception_ptr>(&result)) {
        log(QStringLiteral("Resuming with error: ") + describeException(*failure), LogLevel::Error);
        pending->continuation->finish(*failure);
        return;
    }
    log(QStringLiteral("Resuming with success, applying token"), LogLevel::Debug);
    // Not awaited: applyAndResume finishes the continuation once applySignIn has ended.
    auto applying = applyAndResume(std::move(*pending), std::get<BoxAccessToken>(std::move(result)));
    Q_UNUSED(applying);
}

void BoxOAuthCoordinator::cancelPendingSignIn()
{
    // Nothing happens when no sign-in waits.
    if (std::optional<PendingSignIn> pending = takePending())
        pending->continuation->finish(std::make_exception_ptr(
            signInError(QStringLiteral("Box sign-in was cancelled"), AuthProvider::userCancelledErrorCode)));
}

QCoro::Task<QString> BoxOAuthCoordinator::fetchAccountID(QString accessToken)
{
    const std::optional<QUrl> url = BoxHttp::apiUrl(QStringLiteral("/2.0/users/me"));
    if (!url)
        throw makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("Invalid user info URL"));
    auto asking = BoxHttp::send("GET", BoxHttp::request(*url, accessToken));
    const BoxReply reply = co_await std::move(asking);
    // Any reply that is not a success becomes unauthorized; a body whose "id" is missing or not a
    // string becomes badRequest.
    if (!reply.isSuccess())
        throw makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("Failed to fetch Box user info"));
    const std::optional<QJsonObject> user = BoxHttp::jsonObject(reply.body);
    const QJsonValue id = user ? user->value(QStringLiteral("id")) : QJsonValue();
    if (!id.isString())
        throw makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("Invalid user info response"));
    co_return id.toString();
}

} // namespace tarnwick
