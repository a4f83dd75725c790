#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick {

class KeychainStore;

// Small secret byte values in the user's keyring, one per account name, all under one service name. Master keys
// and the providers' sign-in items live side by side here.
//
// Synchronous and lock-free; may be called from any thread (the keyring may block, so not from the GUI thread).
// Throws KeychainError.
class KeychainService final {
public:
    static constexpr auto fallbackBundleIdentifier = "com.quorvane.Tarnwick";

    // `store` is the keyring to use; nullptr means KeychainStore::shared() at every call.
    explicit KeychainService(QString serviceName, KeychainStore* store = nullptr);

    // The process-wide instance, created on first use with defaultServiceName().
    static KeychainService& shared();

    // The bundle identifier followed by ".encryption"; "com.quorvane.Tarnwick" stands in when there is none.
    static QString defaultServiceName();

    const QString& serviceName() const { return m_serviceName; }
    // The keyring given at construction; nullptr for KeychainStore::shared() at every call.
    KeychainStore* givenStore() const { return m_store; }

    // Replaces any earlier value of `account`. The keyring swaps the value in one step, so a failed save leaves the
    // earlier value in place.
    void save(const QByteArray& value, const QString& account);

    // Exactly the saved bytes; notFound when there is no item.
    QByteArray load(const QString& account);

    // The saved bytes, or nothing when there is no item. A keyring that cannot be read still throws: the item may
    // well be there.
    std::optional<QByteArray> loadIfPresent(const QString& account);

    // Removes the item; a missing item is no error.
    void deleteItem(const QString& account);

private:
    KeychainStore& store() const;

    QString m_serviceName;
    KeychainStore* m_store;
};

} // namespace tarnwick
