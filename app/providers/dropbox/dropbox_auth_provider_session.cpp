// The tokens a sign-in or a renewal brings: the fields hold them and the keyring keeps them.

#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/sign_in/sign_in_give_up.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/services/app_logger.h"
#include "app/services/keychain/pending_keyring_items.h"
#include "core/clock.h"

#include <QLocale>

namespace tarnwick {

// `sessionOf` builds it and `holdSession` copies its fields into the provider. `saveSession`
// writes its `items` as they are.
struct DropboxAuthProvider::Session {
    QString accessToken;
    // Only when not empty: an absent one leaves the held one.
    std::optional<QString> accountId;
    std::optional<QString> refreshToken;
    QDateTime createdAt;
    QDateTime expiresAt;
    // Keyring entries in the order they are written: the account id if present, the access token,
    // the refresh token if present, then the created-at and expires-at texts. That makes three to
    // five entries.
    QList<QPair<QString, QByteArray>> items;
};

namespace {

const QString tag = QStringLiteral("[DropboxAuthProvider] ");

// Seconds since the epoch, written in fixed notation with the fewest digits that read back to the
// same double. For example, 1500 ms gives "1.5" and 2000 ms gives "2".
QByteArray dateText(const QDateTime& date)
{
    const double seconds = static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0;
    return QString::number(seconds, 'f', QLocale::FloatingPointShortest).toUtf8();
}

} // namespace

// An empty account id or refresh token counts as absent, so it gets no keyring entry and
// `holdSession` keeps the value it already holds. Without an expiry, the session lasts
// `defaultLifetimeSeconds` from its creation time on the shared clock.
DropboxAuthProvider::Session DropboxAuthProvider::sessionOf(QString accessToken, std::optional<QString> accountId,
    std::optional<QString> refreshToken, std::optional<QDateTime> expiresAt) const
{
    Session session;
    session.accessToken = accessToken;
    if (accountId && !accountId->isEmpty())
        session.accountId = accountId;
    if (refreshToken && !refreshToken->isEmpty())
        session.refreshToken = refreshToken;
    session.createdAt = Clock::shared().now();
    session.expiresAt = expiresAt ? *expiresAt : session.createdAt.addSecs(defaultLifetimeSeconds);
    if (session.accountId)
        session.items.append({ accountIdKeychainKey, session.accountId->toUtf8() });
    session.items.append({ tokenKeychainKey, accessToken.toUtf8() });
    if (session.refreshToken)
        session.items.append({ refreshTokenKeychainKey, session.refreshToken->toUtf8() });
    session.items.append({ tokenCreatedAtKeychainKey, dateText(session.createdAt) });
    session.items.append({ tokenExpiresAtKeychainKey, dateText(session.expiresAt) });
    return session;
}

// The access token and both dates are always replaced, but the account id and refresh token only
// when the session carries them. It also clears any recorded keyring read failure and then emits
// `sessionChanged`, so listeners see the new values.
void DropboxAuthProvider::holdSession(const Session& session)
{
    m_accessToken = session.accessToken;
    if (session.accountId)
        m_accountId = session.accountId;
    if (session.refreshToken)
        m_refreshToken = session.refreshToken;
    m_tokenCreatedAt = session.createdAt;
    m_tokenExpiresAt = session.expiresAt;
    m_keyringReadFailure.reset();
    Q_EMIT sessionChanged();
}

// The write runs on the keychain worker queue. With a sign-in choice it goes through `saveSignIn`,
// otherwise through `saveAll`. A refusal is only logged and never thrown, so callers finish
// normally even when the keyring keeps nothing.
QCoro::Task<void> DropboxAuthProvider::saveSession(
    QList<QPair<QString, QByteArray>> items, std::shared_ptr<SignInKeepChoice> signIn)
{
    auto saving = runOnWorker(keychainQueue(), m_items->counted(items, [held = m_items, items, signIn] {
        return signIn ? held->saveSignIn(items, *signIn) : held->saveAll(items);
    }));
    const std::optional<KeychainStoreError> refusal = co_await std::move(saving);
    if (refusal)
        AppLogger::log(tag + QStringLiteral("Could not save the session to the keyring (") + refusal->reason()
                + QStringLiteral("); it is kept in memory and saved as soon as the keyring takes it"),
            LogLevel::Warn);
}

// The session is held in memory before the save starts, so the new token is in use even if the
// keyring refuses it.
QCoro::Task<void> DropboxAuthProvider::applyToken(QString accessToken, std::optional<QString> accountId,
    std::optional<QString> refreshToken, std::optional<QDateTime> expiresAt)
{
    const Session session = sessionOf(accessToken, accountId, refreshToken, expiresAt);
    holdSession(session);
    auto saving = saveSession(session.items);
    co_await std::move(saving);
}

// Unlike `applyToken`, this saves first and holds only after the save has ended. Anything thrown
// out of `giveUp.keep` propagates from the `co_await` and leaves the held session unchanged.
QCoro::Task<void> DropboxAuthProvider::applySignIn(QString accessToken, QString accountId,
    std::optional<QString> refreshToken, std::optional<QDateTime> expiresAt, SignInGiveUp giveUp)
{
    // The body can resume after the provider is gone, so `self` is checked before `holdSession`
    // touches any member.
    QPointer<DropboxAuthProvider> self(this);
    const Session session = sessionOf(accessToken, accountId, refreshToken, expiresAt);
    auto saving
        = giveUp.keep([this, items = session.items](
                          std::shared_ptr<SignInKeepChoice> choice) { return saveSession(items, std::move(choice)); },
            QStringLiteral("The save of the tokens"));
    co_await std::move(saving);
    if (self)
        self->holdSession(session);
}

} // namespace tarnwick
