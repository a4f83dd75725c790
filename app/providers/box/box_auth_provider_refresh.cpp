// The token refresh of BoxAuthProvider, through the maker's token-exchange backend.

#include "app/providers/box/box_auth_provider.h"

#include "app/engine/concurrency/single_flight.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/mapping/run_async.h"
#include "app/providers/box/box_http.h"
#include "app/providers/box/box_keychain_items.h"
#include "app/services/app_logger.h"
#include "app/services/errors/network_request_error.h"
#include "app/services/keychain/keyring_read.h"
#include "core/clock.h"

#include <QJsonDocument>

#include <cmath>

namespace tarnwick {

namespace {

// Prefixes every log line this file writes, so refresh messages can be told apart from the rest of
// the app's log.
const QString tag = QStringLiteral("[BoxAuthProvider] ");

// The userInfo flag that marks an error as a refusal; isRefusal requires it, so only errors built
// by refusal() end the sign-in.
const QString refusedKey = QStringLiteral("refreshRefused");

// Errors from here carry no refusal flag, so isRefusal treats them as passing failures even when
// their code is unauthorized, and the stored sign-in stays.
Error refreshError(TarnwickErrorCode code, const QString& message)
{
    return makeTarnwickError(code, message);
}

// The sign-in cannot be renewed any more: the backend said so, or nothing is kept to renew it with.
Error refusal(const QString& message)
{
    // Domain, unauthorized code and the flag must all match in isRefusal; change any one here and
    // a refusal turns into an unreachable outcome that keeps the sign-in.
    return Error(QString::fromLatin1(tarnwickErrorDomain), int(TarnwickErrorCode::unauthorized), message, nullptr,
        { { refusedKey, true } });
}

// Nothing when the member is missing or not a string: for example, "session_id": null or a numeric
// "folder_id" yields nothing.
std::optional<QString> stringMember(const QJsonObject& object, const QString& name)
{
    const QJsonValue value = object.value(name);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

// A JSON number without a fraction; nothing for anything else.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Rejects NaN, infinities, fractions and magnitudes above 9e15, which stays below 2^53 so the
    // double converts to qint64 exactly. For example, 3600.0 gives 3600, while 3600.5 gives
    // nothing, so the caller falls back to defaultLifetimeSeconds.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// The backend's "error_description", else the body's text, else a fixed text.
QString failureMessage(const QByteArray& body)
{
    const std::optional<QJsonObject> answer = BoxHttp::jsonObject(body);
    const std::optional<QString> description
        = answer ? stringMember(*answer, QStringLiteral("error_description")) : std::nullopt;
    if (description)
        return *description;
    const QString text = BoxHttp::bodyText(body);
    // When the body text is "Unknown error", a refresh-specific text is logged and thrown in its
    // place.
    return text == QStringLiteral("Unknown error") ? QStringLiteral("Token refresh failed") : text;
}

} // namespace

QCoro::Task<void> BoxAuthProvider::refreshAccessToken()
{
    // A caller arriving while m_inFlightRefresh is set awaits the running performRefresh and gets
    // its outcome, success or exception, rather than sending a second request to the backend.
    auto refreshing = joinOrRunSingleFlight(
        QPointer<BoxAuthProvider>(this), &BoxAuthProvider::m_inFlightRefresh, &BoxAuthProvider::performRefresh);
    co_await std::move(refreshing);
}

QCoro::Task<BoxAuthProvider::RenewalCredentials> BoxAuthProvider::renewalCredentials()
{
    // Runs on the keychain queue and captures m_items by shared_ptr, so the work keeps the items
    // alive even when it outlives this call.
    auto loading = runAsync(BoxKeychainItems::queue(), [items = m_items] {
        // Both items are read in one attempt: if either read fails, no credentials come back at
        // all and the held values are used instead.
        return KeyringRead<RenewalCredentials>::attempt([&items] {
            return RenewalCredentials { items->load(QString::fromLatin1(sessionIdKeychainKey)),
                items->load(QString::fromLatin1(refreshTokenKeychainKey)) };
        });
    });
    const KeyringRead<RenewalCredentials> stored = co_await std::move(loading);
    if (stored.value)
        co_return *stored.value;
    // A keyring that cannot be read says nothing about the sign-in; the values held since it was last read stand in.
    const Fields held = fields();
    // An empty session id counts as none, the same test performRefresh applies. With no usable
    // session and no refresh token held, the keyring's own error is thrown, which is not a
    // refusal.
    const bool holdsSession = held.sessionID && !held.sessionID->isEmpty();
    if (!holdsSession && !held.refreshToken)
        throw *stored.unreadable;
    AppLogger::log(tag + QStringLiteral("Could not read the stored session (") + stored.unreadable->reason()
            + QStringLiteral("); refreshing with the one held in memory"),
        LogLevel::Info);
    co_return RenewalCredentials { held.sessionID, held.refreshToken };
}

QCoro::Task<void> BoxAuthProvider::performRefresh()
{
    auto loading = renewalCredentials();
    const RenewalCredentials credentials = co_await std::move(loading);
    const std::optional<QString> sessionID = credentials.sessionID;
    const std::optional<QString> storedRefreshToken = credentials.refreshToken;
    // The session id wins when both are present. The refresh token is sent only when there is no
    // session id or it is empty.
    if (sessionID && !sessionID->isEmpty()) {
        auto asking = requestBackendRefresh(sessionID, std::nullopt);
        co_await std::move(asking);
        co_return;
    }
    if (storedRefreshToken) {
        auto asking = requestBackendRefresh(std::nullopt, storedRefreshToken);
        co_await std::move(asking);
        co_return;
    }
    // This is the only path where having nothing to renew with becomes a refusal: the values were
    // read, or held values stood in, and none was usable.
    throw refusal(QStringLiteral("No session_id or refresh token available"));
}

QCoro::Task<void> BoxAuthProvider::requestBackendRefresh(
    std::optional<QString> sessionID, std::optional<QString> sentRefreshToken)
{
    const std::optional<QUrl> url = BoxHttp::tokenExchangeUrl(QString::fromLatin1(refreshPath));
    if (!url)
        throw refreshError(TarnwickErrorCode::badRequest, QStringLiteral("Invalid Box refresh URL"));
    // The body carries exactly one of the two fields, chosen by the same non-empty session test as
    // performRefresh.
    const bool bySession = sessionID && !sessionID->isEmpty();
    const QJsonObject body = bySession
        ? QJsonObject { { QStringLiteral("session_id"), *sessionID } }
        : QJsonObject { { QStringLiteral("refresh_token"), sentRefreshToken.value_or(QString()) } };
    ProviderRequest request = BoxHttp::request(*url, std::nullopt);
    request.setRawHeader("Content-Type", "application/json");
    auto sending = BoxHttp::send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    const BoxReply reply = co_await std::move(sending);

    // Only a 401 whose JSON "error" is exactly "REAUTHENTICATE" clears the account; any other 401
    // falls through to the generic failure below.
    if (reply.status == 401) {
        const QJsonObject answer = BoxHttp::jsonObject(reply.body).value_or(QJsonObject());
        if (stringMember(answer, QStringLiteral("error")) == QStringLiteral("REAUTHENTICATE")) {
            AppLogger::log(
                tag + QStringLiteral("BFF returned REAUTHENTICATE; clearing Box state for re-login"), LogLevel::Info);
            // The account is cleared before the throw, so every caller sharing this refresh finds
            // the items already gone when it sees the refusal.
            auto clearing = clearInvalidToken();
            co_await std::move(clearing);
            throw refusal(QStringLiteral("REAUTHENTICATE"));
        }
    }
    if (!reply.isSuccess()) {
        const QString message = failureMessage(reply.body);
        AppLogger::log(
            tag + QStringLiteral("Backend refresh failed: ") + QString::number(reply.status) + u' ' + message,
            LogLevel::Warn);
        // The code is unauthorized but the refusal flag is absent, so a 429, a 5xx or an
        // unexplained 401 all leave the sign-in in place.
        throw refreshError(TarnwickErrorCode::unauthorized, message);
    }
    // The sent refresh token is passed on only when it was actually sent; a refresh by session id
    // passes nothing.
    auto handling = handleRefreshResponse(reply.body, bySession ? std::nullopt : sentRefreshToken);
    co_await std::move(handling);
}

QCoro::Task<void> BoxAuthProvider::handleRefreshResponse(QByteArray body, std::optional<QString> sentRefreshToken)
{
    const std::optional<QJsonObject> answer = BoxHttp::jsonObject(body);
    const std::optional<QString> accessToken
        = answer ? stringMember(*answer, QStringLiteral("access_token")) : std::nullopt;
    // A 2xx without a string access_token fails as badRequest before anything is applied, so the
    // held state stays untouched.
    if (!accessToken)
        throw refreshError(TarnwickErrorCode::badRequest, QStringLiteral("Invalid refresh response"));

    BoxAccessToken token;
    token.accessToken = *accessToken;
    token.refreshToken = stringMember(*answer, QStringLiteral("refresh_token"));
    // The refresh token sent is kept only by a client that holds a secret of its own; otherwise refreshes go by the
    // session id alone.
    if (!token.refreshToken && !clientSecretSetting().isEmpty())
        token.refreshToken = sentRefreshToken;
    // A missing or non-whole "expires_in" becomes 3600 seconds.
    token.expiresIn = wholeNumber(answer->value(QStringLiteral("expires_in"))).value_or(defaultLifetimeSeconds);
    // The answer carries no account id, so the one already in memory is kept with the new token.
    token.accountID = accountId();
    token.sessionID = stringMember(*answer, QStringLiteral("session_id"));
    token.folderID = stringMember(*answer, QStringLiteral("folder_id"));
    auto applying = applyToken(token);
    co_await std::move(applying);
    // With no refresh token kept, the stored one is removed after applyToken. A later refresh
    // without a session id then finds none, rather than sending a stale token.
    if (!token.refreshToken) {
        const QString account = QString::fromLatin1(refreshTokenKeychainKey);
        auto removing = runAsync(BoxKeychainItems::queue(),
            m_items->counted({ account }, [items = m_items, account] { items->remove(account); }));
        co_await std::move(removing);
    }
}

QCoro::Task<BoxAuthProvider::RefreshAttempt> BoxAuthProvider::refreshFor401()
{
    // Catching everything means this never throws; callers classify the failure through isRefusal.
    std::exception_ptr failure;
    try {
        auto refreshing = refreshAccessToken();
        co_await std::move(refreshing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        AppLogger::log(tag + QStringLiteral("tryRefreshFor401 failed: ") + describeException(failure), LogLevel::Debug);
    else
        AppLogger::log(tag + QStringLiteral("Refreshed token after 401"), LogLevel::Debug);
    co_return RefreshAttempt { failure };
}

QCoro::Task<BoxAuthProvider::RefreshOutcome> BoxAuthProvider::refreshAfterAuthFailure()
{
    auto refreshing = refreshFor401();
    const std::exception_ptr failure = (co_await std::move(refreshing)).failure;
    if (!failure)
        co_return RefreshOutcome::refreshed;
    // Any failure that is not a refusal counts as unreachable, including a keyring error or a
    // malformed answer.
    co_return isRefusal(failure) ? RefreshOutcome::refused : RefreshOutcome::unreachable;
}

QCoro::Task<std::optional<QString>> BoxAuthProvider::tokenReplacing(QString refused)
{
    const std::optional<QString> held = currentAccessToken();
    // A different token held means one was already renewed since the request was sent, so it is
    // returned without another refresh. Holding none returns nothing.
    if (!held || *held != refused)
        co_return held;
    auto refreshing = refreshFor401();
    const std::exception_ptr failure = (co_await std::move(refreshing)).failure;
    if (!failure) {
        const std::optional<QString> renewed = currentAccessToken();
        // Read again here because applyToken has replaced the held token during the refresh.
        co_return renewed;
    }
    if (isRefusal(failure))
        co_return std::nullopt;
    // Renewed before its next use, once the backend answers again.
    editFields([](Fields& f) {
        // Pulls the expiry back to now, but keeps one already past: an expiry of 10:30 at 10:00
        // becomes 10:00, while 09:50 stays 09:50. refreshTokenIfNeeded then finds it within the
        // margin.
        if (!f.tokenExpiresAt || *f.tokenExpiresAt > Clock::shared().now())
            f.tokenExpiresAt = Clock::shared().now();
    });
    // Its text only: the refresh's own error is no verdict on the request.
    throw NetworkRequestError(NetworkRequestError::unknown,
        QStringLiteral("The Box sign-in could not be renewed: ") + describeException(failure));
}

bool BoxAuthProvider::isRefusal(const std::exception_ptr& failure)
{
    try {
        // The stored exception is rethrown only so its type can be inspected; anything that is not
        // an Error is never a refusal.
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.domain() == QLatin1String(tarnwickErrorDomain)
            && error.code() == int(TarnwickErrorCode::unauthorized) && error.userInfo().value(refusedKey).toBool();
    } catch (...) {
        return false;
    }
}

QCoro::Task<bool> BoxAuthProvider::tryRefreshFor401()
{
    auto refreshing = refreshAfterAuthFailure();
    const RefreshOutcome outcome = co_await std::move(refreshing);
    // Both refused and unreachable come back as false; refreshAfterAuthFailure is the call that
    // tells them apart.
    co_return outcome == RefreshOutcome::refreshed;
}

} // namespace tarnwick
