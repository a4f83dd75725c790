#pragma once

#include "core/error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick {

// A keychain operation that could not be done. Never thrown for a missing item: load answers nullopt and delete
// succeeds.
class KeychainStoreError : public Error {
public:
    enum Code {
        unavailable = 1, // no keyring service answers on the session bus
        locked = 2, // the keyring stayed locked (the user did not unlock it)
        failed = 3, // the keyring refused the operation
    };

    static constexpr auto domainName = "KeychainStore";

    KeychainStoreError(Code code, QString description)
        : Error(QString::fromLatin1(domainName), code, std::move(description))
    {
    }

    // What stands in the way, in a few words for the user: "the keyring is locked".
    QString reason() const;

    // The keyring error that `failure` is, or that it carries as its underlying error; nothing for any other failure.
    static std::optional<KeychainStoreError> behind(const std::exception_ptr& failure);
};

// Small secret values in the user's keyring, one per (service, account) pair. Items carry the attributes
// "service" and "account", so every item of one service can be found and deleted.
//
// Calls are synchronous and may block on the keyring (and on an unlock prompt): keep them off the GUI thread.
class KeychainStore {
public:
    virtual ~KeychainStore() = default;

    // Stores `secret`, replacing the item of the same service and account in one step: the old value stays until
    // the new one is stored.
    virtual void save(const QString& service, const QString& account, const QByteArray& secret) = 0;

    // The stored value, or nullopt when there is no such item.
    virtual std::optional<QByteArray> load(const QString& service, const QString& account) = 0;

    // Removes the item; a missing item is no error. True when an item was there and is gone.
    virtual bool deleteItem(const QString& service, const QString& account) = 0;

    // Removes every item of `service`; returns how many were removed.
    virtual int deleteAll(const QString& service) = 0;

    // The process-wide store: the system keyring unless a test replaced it.
    static KeychainStore& shared();
    static void setSharedForTesting(KeychainStore* store);
};

} // namespace tarnwick
