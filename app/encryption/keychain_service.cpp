#include "app/encryption/keychain_service.h"

#include "app/encryption/keychain_error.h"
#include "app/services/app_properties.h"
#include "app/services/keychain/keychain_store.h"

namespace tarnwick {

KeychainService::KeychainService(QString serviceName, KeychainStore* store)
    : m_serviceName(std::move(serviceName))
    , m_store(store)
{
}

KeychainService& KeychainService::shared()
{
    static KeychainService* instance = new KeychainService(defaultServiceName());
    return *instance;
}

QString KeychainService::defaultServiceName()
{
    std::optional<QString> identifier = AppProperties::string(QString::fromLatin1(AppProperties::bundleIdentifierKey));
    if (!identifier || identifier->isEmpty())
        identifier = QString::fromLatin1(fallbackBundleIdentifier);
    return *identifier + QStringLiteral(".encryption");
}

KeychainStore& KeychainService::store() const
{
    return m_store ? *m_store : KeychainStore::shared();
}

void KeychainService::save(const QByteArray& value, const QString& account)
{
    try {
        store().save(m_serviceName, account, value);
    } catch (const KeychainStoreError& error) {
        throw KeychainError::saveFailed(error.code(), std::current_exception());
    }
}

QByteArray KeychainService::load(const QString& account)
{
    std::optional<QByteArray> value = loadIfPresent(account);
    if (!value)
        throw KeychainError::notFound();
    return *value;
}

std::optional<QByteArray> KeychainService::loadIfPresent(const QString& account)
{
    try {
        return store().load(m_serviceName, account);
    } catch (const KeychainStoreError& error) {
        throw KeychainError::loadFailed(error.code(), std::current_exception());
    }
}

void KeychainService::deleteItem(const QString& account)
{
    try {
        store().deleteItem(m_serviceName, account);
    } catch (const KeychainStoreError& error) {
        throw KeychainError::deleteFailed(error.code(), std::current_exception());
    }
}

} // namespace tarnwick
