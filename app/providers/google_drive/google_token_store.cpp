#include "app/providers/google_drive/google_token_store.h"

#include "app/mapping/run_async.h"
#include "app/services/app_properties.h"
#include "app/services/keychain/keychain_store.h"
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

} // namespace

GoogleTokenStore::GoogleTokenStore(KeychainStore* store)
    : m_store(store)
{
}

QString GoogleTokenStore::serviceName()
{
    std::optional<QString> identifier = AppProperties::string(QString::fromLatin1(AppProperties::bundleIdentifierKey));
    if (!identifier || identifier->isEmpty())
        identifier = QStringLiteral("com.quorvane.Tarnwick");
    return *identifier + QStringLiteral(".google-signin");
}

KeychainStore& GoogleTokenStore::store() const
{
    return m_store ? *m_store : KeychainStore::shared();
}

QCoro::Task<std::optional<GoogleUser>> GoogleTokenStore::load() const
{
    KeychainStore* keychain = &store();
    const QString service = serviceName();
    auto reading = runAsync(
        keyringQueue(), [keychain, service] { return keychain->load(service, QString::fromLatin1(account)); });
    const std::optional<QByteArray> stored = co_await std::move(reading);
    if (!stored)
        co_return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*stored);
    if (!document.isObject())
        co_return std::nullopt;
    co_return GoogleUser::fromStoredJson(document.object());
}

QCoro::Task<void> GoogleTokenStore::save(GoogleUser user) const
{
    KeychainStore* keychain = &store();
    const QString service = serviceName();
    const QByteArray secret = QJsonDocument(user.toStoredJson()).toJson(QJsonDocument::Compact);
    auto writing = runAsync(
        keyringQueue(), [keychain, service, secret] { keychain->save(service, QString::fromLatin1(account), secret); });
    co_await std::move(writing);
}

QCoro::Task<void> GoogleTokenStore::remove() const
{
    KeychainStore* keychain = &store();
    const QString service = serviceName();
    auto removing = runAsync(
        keyringQueue(), [keychain, service] { keychain->deleteItem(service, QString::fromLatin1(account)); });
    co_await std::move(removing);
}

} // namespace tarnwick
