/*
 * Wraps a PendingKeyringItems under the application's keychain service name and converts between
 * the sign-in's text values and the bytes it stores. Writes encode each value as UTF-8, and loads
 * decode it again. Every call passes straight to m_items, which holds and reports refusals.
 * queue() gives callers the one serial thread to run these calls on.
 */
#include "app/providers/box/box_keychain_items.h"

#include "app/encryption/keychain_service.h"
#include "core/serial_queue.h"

#include <QStringDecoder>

namespace tarnwick {

BoxKeychainItems::BoxKeychainItems()
    : m_items(KeychainService::defaultServiceName())
{
}

std::optional<QString> BoxKeychainItems::load(const QString& account)
{
    const std::optional<QByteArray> bytes = m_items.load(account);
    // Errors thrown by the keyring read pass through untouched.
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(*bytes);
    // Bytes that are not valid UTF-8 give the same answer as a missing item.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

SerialQueue& BoxKeychainItems::queue()
{
    // The queue is created once, on first use; the function-local static makes that thread-safe.
    // It is never deleted, so its thread is not torn down by static destruction.
    static SerialQueue* queue = new SerialQueue(QStringLiteral("com.quorvane.Tarnwick.box.keychain"));
    return *queue;
}

namespace {

QList<QPair<QString, QByteArray>> asBytes(const QList<QPair<QString, QString>>& values)
{
    QList<QPair<QString, QByteArray>> bytes;
    for (const auto& [account, text] : values)
        bytes.append({ account, text.toUtf8() });
    return bytes;
}

} // namespace

std::optional<KeychainStoreError> BoxKeychainItems::saveAll(const QList<QPair<QString, QString>>& values)
{
    return m_items.saveAll(asBytes(values));
}

std::optional<KeychainStoreError> BoxKeychainItems::saveSignIn(
    const QList<QPair<QString, QString>>& values, SignInKeepChoice& choice)
{
    return m_items.saveSignIn(asBytes(values), choice);
}

std::optional<KeychainStoreError> BoxKeychainItems::remove(const QString& account)
{
    return m_items.remove(account);
}

} // namespace tarnwick
