#include "app/providers/box/box_keychain_items.h"

#include "app/encryption/keychain_service.h"

#include <QStringDecoder>

namespace tarnwick {

std::optional<QString> BoxKeychainItems::load(const QString& account)
{
    const std::optional<QByteArray> bytes = KeychainService::shared().loadIfPresent(account);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void BoxKeychainItems::save(const QString& account, const QString& value)
{
    try {
        KeychainService::shared().save(value.toUtf8(), account);
    } catch (const std::exception&) {
        // The sign-in goes on with the value in memory; the next launch finds the previous item or none.
    }
}

void BoxKeychainItems::remove(const QString& account)
{
    try {
        KeychainService::shared().deleteItem(account);
    } catch (const std::exception&) {
    }
}

} // namespace tarnwick
