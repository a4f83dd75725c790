#include "app/providers/google_drive/google_token_store.h"

#include "app/mapping/run_async.h"
#include "app/services/app_properties.h"
#include "app/services/keychain/pending_keyring_items.h"
#include "core/serial_queue.h"

#include <QJsonDocument>

namespace tarnwick {

namespace {

// One queue for every keyring call of the sign-in, so a removal at sign-out can never land after the save of the
// next sign-in.
SerialQueue& keyringQueue()
{
    static SerialQueue* queue = new SerialQueue(QStringLiteral("com.quorvane.Tarnwick.googlesignin.keychain"));
    return *queue;
}

QByteArray storedForm(const GoogleUser& user)
{
    return QJsonDocument(user.toStoredJson()).toJson(QJsonDocument::Compact);
}

} // namespace

GoogleTokenStore::GoogleTokenStore(KeychainStore* store)
    : m_items(std::make_shared<PendingKeyringItems>(serviceName(), store))
{
}

QString GoogleTokenStore::serviceName()
{
    std::optional<QString> identifier = AppProperties::string(QString::fromLatin1(AppProperties::bundleIdentifierKey));
    if (!identifier || identifier->isEmpty())
        identifier = QStringLiteral("com.quorvane.Tarnwick");
    return *identifier + QStringLiteral(".google-signin");
}

QCoro::Task<std::optional<GoogleUser>> GoogleTokenStore::load() const
{
    auto reading = runAsync(keyringQueue(), [items = m_items] { return items->load(QString::fromLatin1(account)); });
    const std::optional<QByteArray> stored = co_await std::move(reading);
    if (!stored)
        co_return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*stored);
    if (!document.isObject())
        co_return std::nullopt;
    co_return GoogleUser::fromStoredJson(document.object());
}

QCoro::Task<void> GoogleTokenStore::save(GoogleUser user, std::shared_ptr<SignInKeepChoice> choice) const
{
    const QByteArray secret = storedForm(user);
    if (!choice)
        choice = std::make_shared<SignInKeepChoice>();
    auto writing = runAsync(
        keyringQueue(), m_items->counted({ QString::fromLatin1(account) }, [items = m_items, secret, choice] {
            items->saveSignIn({ { QString::fromLatin1(account), secret } }, *choice, false);
        }));
    co_await std::move(writing);
}

QCoro::Task<std::optional<KeychainStoreError>> GoogleTokenStore::saveRenewal(GoogleUser user) const
{
    const QByteArray secret = storedForm(user);
    auto writing = runAsync(keyringQueue(),
        m_items->counted({ QString::fromLatin1(account) },
            [items = m_items, secret] { return items->save(QString::fromLatin1(account), secret); }));
    const std::optional<KeychainStoreError> refusal = co_await std::move(writing);
    co_return refusal;
}

QCoro::Task<void> GoogleTokenStore::remove() const
{
    auto removing = runAsync(keyringQueue(), m_items->counted({ QString::fromLatin1(account) }, [items = m_items] {
        items->remove(QString::fromLatin1(account));
    }));
    co_await std::move(removing);
}

QCoro::Task<void> GoogleTokenStore::saveHeld() const
{
    // Not queued behind keyring calls under way (a restore waiting on an unlock) when there is nothing to save.
    if (!m_items->holdsUnsaved())
        co_return;
    auto writing = runAsync(keyringQueue(), m_items->countedHeld([items = m_items] { return items->saveHeld(); }));
    co_await std::move(writing);
}

void GoogleTokenStore::saveHeldBeforeQuit() const
{
    if (!m_items->holdsUnsaved())
        return;
    keyringQueue().async(
        m_items->countedHeld([items = m_items] { items->saveHeldBeforeQuit(QStringLiteral("[GoogleSignIn] ")); }));
}

} // namespace tarnwick
