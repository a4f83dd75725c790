/*
 * Holds the Dropbox session in fields on the main thread and mirrors it to keyring items through
 * PendingKeyringItems. Every keyring call goes to a one-thread pool, so saves and deletions land
 * in the order they were queued. restoreSession() reads the stored items and then either keeps the
 * token after asking Dropbox about it or renews it through renewRestoredSession(), which clears
 * the session only on a refusal. Every renewal goes through refreshAccessToken(), which shares one
 * performTokenRefresh() among concurrent callers and stores the result with applyToken().
 * Coroutines capture a QPointer and check it after each co_await, since the provider may be
 * destroyed while suspended.
 */
#include "app/providers/dropbox/dropbox_auth_provider.h"

#include "app/encryption/keychain_service.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/sign_in/sign_in_browser.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/providers/dropbox/dropbox_client.h"
#include "app/providers/dropbox/dropbox_client_error.h"
#include "app/providers/dropbox/dropbox_oauth_coordinator.h"
#include "app/providers/dropbox/dropbox_token_provider.h"
#include "app/providers/dropbox/dropbox_token_request.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/app_logger.h"
#include "app/services/app_properties.h"
#include "app/services/keychain/keyring_read.h"
#include "app/services/keychain/pending_keyring_items.h"
#include "core/clock.h"
#include "core/platform/notification_center.h"

#include <QCoroFuture>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>

namespace tarnwick {

struct DropboxAuthProvider::StoredSession {
    // Kept as raw bytes, unlike the other fields, so restoreSession() can tell a missing token
    // from one whose bytes are not UTF-8 text.
    std::optional<QByteArray> token;
    std::optional<QString> refreshToken;
    std::optional<QString> accountId;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
};

namespace {

const QString tag = QStringLiteral("[DropboxAuthProvider] ");

std::optional<QString> utf8Text(const QByteArray& bytes)
{
    // Stateless decoding with an error check makes invalid UTF-8, such as a lone 0xFF byte, come
    // out as nullopt rather than as text with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> loadText(PendingKeyringItems& items, const QString& account)
{
    const std::optional<QByteArray> bytes = items.load(account);
    // A missing item and undecodable bytes both give nullopt.
    return bytes ? utf8Text(*bytes) : std::nullopt;
}

// One complete decimal number (seconds since 1970), nothing around it.
std::optional<QDateTime> storedDate(const std::optional<QString>& text)
{
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?\\z"));
    if (!text || !decimal.match(*text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double seconds = text->toDouble(&ok);
    if (!ok)
        return std::nullopt;
    // Seconds are turned into whole milliseconds: "2.5" gives 2500 ms after the epoch, in UTC.
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0), Qt::UTC);
}

const QStringList& allKeychainKeys()
{
    static const QStringList keys { DropboxAuthProvider::tokenKeychainKey, DropboxAuthProvider::refreshTokenKeychainKey,
        DropboxAuthProvider::accountIdKeychainKey, DropboxAuthProvider::tokenCreatedAtKeychainKey,
        DropboxAuthProvider::tokenExpiresAtKeychainKey };
    return keys;
}

} // namespace

QThreadPool* DropboxAuthProvider::keychainQueue()
{
    // One thread and an expiry timeout of -1 keep a single thread that never retires. Queued
    // keyring jobs therefore run strictly one after another in submission order. The pool is never
    // deleted.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool();
        created->setMaxThreadCount(1);
        created->setExpiryTimeout(-1);
        return created;
    }();
    return pool;
}

DropboxAuthProvider::DropboxAuthProvider()
    : DropboxAuthProvider(Options())
{
}

// m_items is built from keychain(), which reads m_keychain; this works only because m_keychain is
// declared, and therefore initialised, before m_items.
DropboxAuthProvider::DropboxAuthProvider(Options options)
    : m_browser(options.browser ? std::move(options.browser) : std::make_shared<SystemSignInBrowser>())
    , m_keychain(options.keychain)
    , m_items(std::make_shared<PendingKeyringItems>(
          keychain().serviceName(), m_keychain ? m_keychain->givenStore() : nullptr))
{
    // The restore is started but not awaited, so construction returns before the keyring has been
    // read.
    if (options.restoreOnCreation)
        AppExceptionBarrier::detach(restoreSession(), tag.trimmed(), QStringLiteral("Restoring the session"));
}

DropboxAuthProvider::~DropboxAuthProvider() = default;

KeychainService& DropboxAuthProvider::keychain() const
{
    return m_keychain ? *m_keychain : KeychainService::shared();
}

QString DropboxAuthProvider::dropboxAppKey()
{
    return AppProperties::string(QString::fromLatin1(AppProperties::dropboxAppKeyKey)).value_or(QString());
}

QByteArray DropboxAuthProvider::formURLEncoded(const QList<QPair<QString, QString>>& fields)
{
    QByteArray form;
    for (const auto& [name, value] : fields) {
        // Fields are joined with '&', names go in as plain UTF-8, and values are percent-encoded
        // from UTF-8. Example: ("a","x y"), ("b","é") gives "a=x%20y&b=%C3%A9".
        if (!form.isEmpty())
            form += '&';
        // toPercentEncoding leaves exactly the letters, digits and "-._~" as they are.
        form += name.toUtf8() + '=' + QUrl::toPercentEncoding(value);
    }
    return form;
}

QCoro::Task<bool> DropboxAuthProvider::isSignedIn()
{
    // Only checks that a token is held; it does no expiry test or renewal.
    co_return m_accessToken.has_value();
}

// The fields are copied first: QCoro moves from a non-const lvalue handed to co_return.
QCoro::Task<std::optional<QString>> DropboxAuthProvider::userDisplayName()
{
    const std::optional<QString> name = m_accountName;
    co_return name;
}

QCoro::Task<std::optional<QString>> DropboxAuthProvider::userEmail()
{
    const std::optional<QString> email = m_accountEmail;
    co_return email;
}

QCoro::Task<void> DropboxAuthProvider::signIn()
{
    // shared_from_this() requires this provider to be owned by a std::shared_ptr.
    auto signingIn = DropboxOAuthCoordinator::signIn(shared_from_this());
    co_await std::move(signingIn);
}

bool DropboxAuthProvider::cancelSignIn()
{
    return DropboxOAuthCoordinator::cancelPendingSignIn();
}

QCoro::Task<std::shared_ptr<TokenProvider>> DropboxAuthProvider::tokenProvider()
{
    if (!m_accessToken)
        co_return std::shared_ptr<TokenProvider>();
    // The provider gets only a weak reference, so it does not keep this object alive.
    co_return std::make_shared<DropboxTokenProvider>(weak_from_this());
}

QCoro::Task<std::optional<QString>> DropboxAuthProvider::accessToken()
{
    const std::optional<QString> token = m_accessToken;
    co_return token;
}

QCoro::Task<std::optional<QString>> DropboxAuthProvider::vaultUID()
{
    // An empty account id counts as none, so no vault UID is formed from it.
    if (!m_accountId || m_accountId->isEmpty())
        co_return std::nullopt;
    co_return VaultUID::dropboxPrefix + *m_accountId;
}

bool DropboxAuthProvider::isTokenExpired() const
{
    const QDateTime now = Clock::shared().now();
    // With a known expiry, the token counts as expired 300 s early: an expiry at 12:00 counts from
    // 11:55. Otherwise the creation date is used, with expiry at an age of 14400 − 300 = 13800 s.
    // With neither date, the token is never treated as expired.
    if (m_tokenExpiresAt)
        return now.addSecs(expiryMarginSeconds) >= *m_tokenExpiresAt;
    if (!m_tokenCreatedAt)
        return false;
    return m_tokenCreatedAt->secsTo(now) >= defaultLifetimeSeconds - expiryMarginSeconds;
}

QCoro::Task<void> DropboxAuthProvider::saveUnsavedSession()
{
    // Not queued behind keyring calls under way when there is nothing to save.
    if (!m_items->holdsUnsaved())
        co_return;
    // The save runs on the keyring queue and this coroutine resumes when it is done. The
    // shared_ptr capture keeps the items alive even if the provider goes away meanwhile.
    auto saving = runOnWorker(keychainQueue(), m_items->countedHeld([items = m_items] { return items->saveHeld(); }));
    co_await std::move(saving);
}

void DropboxAuthProvider::saveUnsavedTokensBeforeQuit()
{
    if (!m_items->holdsUnsaved())
        return;
    // Queued without waiting, since the application is quitting and no coroutine resumes.
    keychainQueue()->start(m_items->countedHeld([items = m_items] { items->saveHeldBeforeQuit(tag); }));
}

std::optional<QString> DropboxAuthProvider::keyringReadFailure() const
{
    return m_keyringReadFailure;
}

QCoro::Task<std::optional<DropboxAuthProvider::StoredSession>> DropboxAuthProvider::readStoredSession()
{
    // The read result is still returned if the provider is destroyed during the read; only the
    // field write below is skipped.
    QPointer<DropboxAuthProvider> self(this);
    auto reading = runOnWorker(keychainQueue(), [items = m_items] {
        return KeyringRead<StoredSession>::attempt([&items] {
            StoredSession stored;
            stored.refreshToken = loadText(*items, refreshTokenKeychainKey);
            stored.expiresAt = storedDate(loadText(*items, tokenExpiresAtKeychainKey));
            stored.createdAt = storedDate(loadText(*items, tokenCreatedAtKeychainKey));
            stored.token = items->load(tokenKeychainKey);
            stored.accountId = loadText(*items, accountIdKeychainKey);
            return stored;
        });
    });
    const KeyringRead<StoredSession> read = co_await std::move(reading);
    if (read.unreadable) {
        // Not "no session": the items may well be there, so nothing is forgotten and the next restore reads them.
        AppLogger::log(tag + QStringLiteral("Could not read the stored session from the keyring (")
                + read.unreadable->reason() + QStringLiteral("); it stays stored for the next attempt"),
            LogLevel::Warn);
    }
    if (self)
        self->m_keyringReadFailure = read.unreadable ? std::optional(read.unreadable->reason()) : std::nullopt;
    co_return read.value;
}

QCoro::Task<void> DropboxAuthProvider::restoreSession()
{
    QPointer<DropboxAuthProvider> self(this);
    auto reading = readStoredSession();
    const std::optional<StoredSession> read = co_await std::move(reading);
    // An unreadable keyring gives no value, so every field keeps what it held.
    if (!self || !read)
        co_return;
    const StoredSession& stored = *read;
    self->m_refreshToken = stored.refreshToken;
    self->m_tokenExpiresAt = stored.expiresAt;
    self->m_tokenCreatedAt = stored.createdAt;

    // No stored access token: only a renewal can produce one, and renewRestoredSession() returns
    // at once when no refresh token was stored.
    if (!stored.token) {
        auto renewing = self->renewRestoredSession(std::nullopt, stored.accountId);
        co_await std::move(renewing);
        co_return;
    }
    const std::optional<QString> token = utf8Text(*stored.token);
    // The stored token's bytes are not text. The session is rebuilt only by renewal; without a
    // refresh token nothing is restored and the stored items stay.
    if (!token) {
        if (self->m_refreshToken) {
            auto renewing = self->renewRestoredSession(std::nullopt, stored.accountId);
            co_await std::move(renewing);
        }
        co_return;
    }

    bool needsRenewal = self->isTokenExpired();
    // This check matters only when an expiry is stored, because without one isTokenExpired()
    // already applied the stricter 13800 s limit. Example: the expiry is still ahead but the token
    // was created 18000 s ago; 18000 ≥ 14400, so it is renewed.
    if (!needsRenewal && stored.createdAt) {
        const qint64 age = stored.createdAt->secsTo(Clock::shared().now());
        if (age >= defaultLifetimeSeconds) {
            AppLogger::log(
                tag + QStringLiteral("Restored token expired (age: %1 minutes)").arg(age / 60), LogLevel::Debug);
            needsRenewal = true;
        }
    }
    if (!needsRenewal) {
        auto validating = self->validateToken(*token);
        const TokenCheck check = co_await std::move(validating);
        if (!self)
            co_return;
        // A rejected token falls through to the renewal below, carrying the token so a network
        // failure there can still keep it.
        if (check == TokenCheck::rejected) {
            AppLogger::log(tag + QStringLiteral("Restored token failed validation"), LogLevel::Debug);
            needsRenewal = true;
        } else {
            // A token Dropbox could not be asked about (no network at launch) is kept unchecked; the first request
            // that Dropbox refuses renews it.
            self->m_accessToken = token;
            if (stored.accountId)
                self->m_accountId = stored.accountId;
            Q_EMIT self->sessionChanged();
            // The account name and e-mail are asked for only when Dropbox answered; an unreachable
            // check leaves them as they were.
            if (check == TokenCheck::valid) {
                auto fetching = self->fetchAccountInfoIfNeeded();
                co_await std::move(fetching);
            }
            co_return;
        }
    }
    // An aged or rejected token that cannot be renewed clears both the fields and the stored
    // items.
    if (!self->m_refreshToken) {
        self->clearInvalidToken();
        co_return;
    }
    auto renewing = self->renewRestoredSession(token, stored.accountId);
    co_await std::move(renewing);
}

QCoro::Task<void> DropboxAuthProvider::renewRestoredSession(
    std::optional<QString> restoredToken, std::optional<QString> accountId)
{
    if (!m_refreshToken)
        co_return;
    QPointer<DropboxAuthProvider> self(this);
    std::exception_ptr failure;
    // The first renewal, then the fallback's second one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each attempt starts from no failure, and the loop stops at the first success. A refusal
        // is retried like any other failure, so at most two renewals run.
        failure = nullptr;
        try {
            auto refreshing = self->refreshAccessToken();
            co_await std::move(refreshing);
        } catch (...) {
            failure = std::current_exception();
        }
        // The provider was destroyed during the attempt, so there is nothing left to update.
        if (!self)
            co_return;
        if (!failure)
            break;
    }
    if (!failure) {
        // The renewal does not bring the account's name and e-mail; they are asked for as after a check.
        auto fetching = self->fetchAccountInfoIfNeeded();
        co_await std::move(fetching);
        co_return;
    }
    AppLogger::log(
        tag + QStringLiteral("Token refresh during restore failed: ") + describeException(failure), LogLevel::Debug);
    bool final = false;
    // The failure is rethrown to inspect its type. Only a std::exception can count as final; any
    // other type is treated as non-final and leaves the session alone.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        final = isFinalRefreshFailure(error);
    } catch (...) {
    }
    if (final) {
        self->clearInvalidToken();
        co_return;
    }
    // Dropbox could not be reached: the stored items stay, and so does the token for the next attempt.
    if (restoredToken) {
        // A network-type failure with no usable restored token leaves the provider signed out in
        // memory while the stored items remain.
        self->m_accessToken = restoredToken;
        if (accountId)
            self->m_accountId = accountId;
        Q_EMIT self->sessionChanged();
    }
}

QCoro::Task<void> DropboxAuthProvider::refreshTokenIfNeeded()
{
    QPointer<DropboxAuthProvider> self(this);
    auto saving = saveUnsavedSession();
    co_await std::move(saving);
    if (!self)
        co_return;
    // A held token is renewed only when isTokenExpired() says so; an unexpired one is used as it
    // is.
    if (self->m_accessToken) {
        if (self->isTokenExpired()) {
            auto refreshing = self->refreshAccessToken();
            co_await std::move(refreshing);
        }
        co_return;
    }
    // No token is held, so a full restore runs. If it still yields no token, or the provider is
    // destroyed meanwhile, this reports unauthorized.
    auto restoring = self->restoreSession();
    co_await std::move(restoring);
    if (!self || !self->m_accessToken)
        throw makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("Dropbox is not signed in"));
}

QCoro::Task<void> DropboxAuthProvider::refreshAccessToken()
{
    // Callers arriving while m_inFlightRefresh holds a running renewal join it instead of starting
    // another performTokenRefresh().
    auto refreshing = joinOrRunSingleFlight(QPointer<DropboxAuthProvider>(this),
        &DropboxAuthProvider::m_inFlightRefresh, &DropboxAuthProvider::performTokenRefresh);
    co_await std::move(refreshing);
}

QCoro::Task<void> DropboxAuthProvider::performTokenRefresh()
{
    QPointer<DropboxAuthProvider> self(this);
    const std::shared_ptr<PendingKeyringItems> items = m_items;
    // Copied before the first suspension, so changes to the fields while this runs do not alter
    // the token sent.
    std::optional<QString> refreshToken = m_refreshToken;
    if (!refreshToken || refreshToken->isEmpty()) {
        // A keyring error while loading is not caught here, so it propagates to the caller instead
        // of looking like a missing token.
        auto loading = runOnWorker(keychainQueue(), [items] { return loadText(*items, refreshTokenKeychainKey); });
        refreshToken = co_await std::move(loading);
    }
    if (!refreshToken || refreshToken->isEmpty())
        throw DropboxTokenRequest::refusal(QStringLiteral("No Dropbox refresh token available"));
    const QString appKey = dropboxAppKey();
    // A missing app key is not a refusal, so callers keep the session.
    if (appKey.isEmpty())
        throw makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("DropboxAppKey not configured"));
    if (!self)
        co_return;
    if (!self->m_accountId) {
        // Only a fill-in for the renewed token: a keyring that cannot be read leaves it unknown, as it was.
        auto loading = runOnWorker(keychainQueue(), [items]() -> std::optional<QString> {
            try {
                return loadText(*items, accountIdKeychainKey);
            } catch (const KeychainStoreError&) {
                return std::nullopt;
            }
        });
        const std::optional<QString> stored = co_await std::move(loading);
        // Checked again after the wait, because another path may have filled the account id while
        // the load ran.
        if (self && !self->m_accountId)
            self->m_accountId = stored;
    }

    auto requesting = DropboxTokenRequest::send({ { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), *refreshToken }, { QStringLiteral("client_id"), appKey } });
    const DropboxTokenRequest::Reply reply = co_await std::move(requesting);
    if (!reply.isSuccess()) {
        const QString message = reply.failureMessage(QStringLiteral("Dropbox token refresh failed"));
        AppLogger::log(
            tag + QStringLiteral("Token refresh failed: %1 %2").arg(reply.status).arg(message), LogLevel::Warn);
        throw DropboxTokenRequest::failure(message, reply);
    }
    const QJsonValue accessToken = reply.json.value(QStringLiteral("access_token"));
    if (!accessToken.isString())
        throw makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("Invalid Dropbox refresh response"));
    const QJsonValue renewedRefresh = reply.json.value(QStringLiteral("refresh_token"));
    // When the reply carries no new refresh token, the one used for this request is kept.
    if (renewedRefresh.isString())
        refreshToken = renewedRefresh.toString();
    std::optional<QDateTime> expiresAt;
    const QJsonValue lifetime = reply.json.value(QStringLiteral("expires_in"));
    // expires_in is in seconds: 14400 gives now plus 14,400,000 ms. When it is missing or not a
    // number, expiresAt stays empty and applyToken() falls back to the four-hour default.
    if (lifetime.isDouble())
        expiresAt = Clock::shared().now().addMSecs(qRound64(lifetime.toDouble() * 1000.0));
    if (!self)
        co_return;
    // The account id is the one held, possibly just filled from the keyring above.
    auto applying = self->applyToken(accessToken.toString(), self->m_accountId, refreshToken, expiresAt);
    co_await std::move(applying);
    AppLogger::log(tag + QStringLiteral("Access token refreshed"), LogLevel::Info);
}

bool DropboxAuthProvider::isFinalRefreshFailure(const std::exception& error)
{
    return DropboxTokenRequest::isRefusal(error);
}

QCoro::Task<DropboxAuthProvider::RefreshOutcome> DropboxAuthProvider::tryRefreshFor401()
{
    try {
        auto refreshing = refreshAccessToken();
        co_await std::move(refreshing);
    } catch (const std::exception& error) {
        AppLogger::log(tag + QStringLiteral("tryRefreshFor401 failed: ") + describeCurrentException(), LogLevel::Debug);
        // Only a refusal gives refused; a network or configuration error leaves the session
        // possibly usable, so it maps to failed.
        co_return isFinalRefreshFailure(error) ? RefreshOutcome::refused : RefreshOutcome::failed;
    }
    AppLogger::log(tag + QStringLiteral("Refreshed token after 401"), LogLevel::Debug);
    co_return RefreshOutcome::refreshed;
}

QCoro::Task<DropboxAuthProvider::TokenCheck> DropboxAuthProvider::validateToken(QString token)
{
    DropboxClient client(token);
    try {
        auto asking = client.getCurrentAccount();
        const std::optional<DropboxAccount> account = co_await std::move(asking);
        // A reply that brings no account counts as a rejection.
        co_return account ? TokenCheck::valid : TokenCheck::rejected;
    } catch (const DropboxClientError& error) {
        // These three kinds count as unreachable, so the caller keeps the token unchecked. Every
        // other kind is treated as a rejection and leads to renewal or clearing.
        switch (error.kind()) {
        case DropboxClientError::Kind::client:
        case DropboxClientError::Kind::internalServerError:
        case DropboxClientError::Kind::rateLimit:
            co_return TokenCheck::unreachable;
        default:
            co_return TokenCheck::rejected;
        }
    }
}

QCoro::Task<void> DropboxAuthProvider::fetchAccountInfoIfNeeded()
{
    if (!m_accessToken)
        co_return;
    QPointer<DropboxAuthProvider> self(this);
    // The client is built from the token as held at this moment; a renewal during the request does
    // not change it.
    DropboxClient client(*m_accessToken);
    std::optional<DropboxAccount> account;
    try {
        auto asking = client.getCurrentAccount();
        account = co_await std::move(asking);
    } catch (...) {
        co_return;
    }
    if (!self || !account)
        co_return;
    self->m_accountName = account->displayName;
    self->m_accountEmail = account->email;
    Q_EMIT self->sessionChanged();
}

void DropboxAuthProvider::forgetFields()
{
    // The keyring failure reason is cleared too, so a signed-out provider reports no read failure.
    m_keyringReadFailure.reset();
    m_accessToken.reset();
    m_refreshToken.reset();
    m_accountId.reset();
    m_accountName.reset();
    m_accountEmail.reset();
    m_tokenExpiresAt.reset();
    m_tokenCreatedAt.reset();
}

QCoro::Task<void> DropboxAuthProvider::deleteStoredItems()
{
    // The removal is queued on the keyring thread behind any save already queued, and ahead of any
    // later one.
    return runOnWorker(keychainQueue(), m_items->counted(allKeychainKeys(), [items = m_items] {
        for (const QString& account : allKeychainKeys())
            items->remove(account);
    }));
}

QCoro::Task<void> DropboxAuthProvider::signOut()
{
    // The fields are cleared first, so the provider reads as signed out while the deletion is
    // still waiting in the queue.
    forgetFields();
    QPointer<DropboxAuthProvider> self(this);
    auto deleting = deleteStoredItems();
    co_await std::move(deleting);
    AppLogger::log(tag + QStringLiteral("Signed out"), LogLevel::Info);
    if (self)
        Q_EMIT self->sessionChanged();
}

void DropboxAuthProvider::clearInvalidToken()
{
    forgetFields();
    // Queued before any later save, so a new sign-in's items are never deleted by it.
    AppExceptionBarrier::detach(deleteStoredItems(), tag.trimmed(), QStringLiteral("Deleting the stored session"));
    AppLogger::log(tag + QStringLiteral("Cleared invalid token"), LogLevel::Info);
    // Unlike signOut(), this emits at once without waiting for the deletion, and it also posts the
    // provider-change notification.
    Q_EMIT sessionChanged();
    NotificationCenter::defaultCenter().post(AuthManager::storageProviderDidChange);
}

} // namespace tarnwick
