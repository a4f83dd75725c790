#include "app/services/keychain/pending_keyring_items.h"

#include "app/services/keychain/in_memory_keychain_store.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

const QString service = QStringLiteral("com.quorvane.Tarnwick.test");
const QString token = QStringLiteral("token");
const QString refresh = QStringLiteral("refresh");

// A locked keyring refuses reads and writes alike. What it refused to take is held: the reads answer it in place of
// the stored item, and it is written at the first call the keyring answers again, in the order it was asked for.
TEST(PendingKeyringItems, WhatALockedKeyringRefusedIsReadInsteadOfTheStoredItemUntilItIsWritten)
{
    struct Case {
        const char* name;
        // What the first call after the unlock is.
        std::function<void(PendingKeyringItems&)> unlocked;
    };
    const std::vector<Case> cases {
        { "a read of another item", [](PendingKeyringItems& items) { items.load(QStringLiteral("other")); } },
        { "a write of another item",
            [](PendingKeyringItems& items) { EXPECT_FALSE(items.save(QStringLiteral("other"), "o")); } },
        { "the held items written", [](PendingKeyringItems& items) { EXPECT_TRUE(items.saveHeld()); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryKeychainStore keyring;
        keyring.save(service, token, "old token");
        keyring.save(service, refresh, "old refresh");
        PendingKeyringItems items(service, &keyring);

        keyring.setFailure(KeychainStoreError::locked);
        const std::optional<KeychainStoreError> refusal = items.save(token, "new token");
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->reason(), QStringLiteral("the keyring is locked"));
        EXPECT_TRUE(items.remove(refresh).has_value());
        EXPECT_TRUE(items.holdsUnsaved());
        EXPECT_EQ(items.load(token), QByteArray("new token"));
        EXPECT_EQ(items.load(refresh), std::nullopt);
        EXPECT_THROW(items.load(QStringLiteral("other")), KeychainStoreError);
        EXPECT_FALSE(items.saveHeld());

        keyring.setFailure(std::nullopt);
        EXPECT_EQ(keyring.load(service, token), QByteArray("old token"));
        c.unlocked(items);
        EXPECT_FALSE(items.holdsUnsaved());
        EXPECT_EQ(keyring.load(service, token), QByteArray("new token"));
        EXPECT_EQ(keyring.load(service, refresh), std::nullopt);
    }
}

// A save that must be done now (a new sign-in) holds nothing when it is refused, and replaces what was held.
TEST(PendingKeyringItems, ASaveThatMustBeDoneNowHoldsNothing)
{
    InMemoryKeychainStore keyring;
    PendingKeyringItems items(service, &keyring);
    keyring.setFailure(KeychainStoreError::locked);
    items.save(token, "renewed");
    EXPECT_THROW(items.saveNow(token, "signed in"), KeychainStoreError);
    EXPECT_EQ(items.load(token), QByteArray("renewed"));

    keyring.setFailure(std::nullopt);
    items.saveNow(token, "signed in again");
    EXPECT_FALSE(items.holdsUnsaved());
    EXPECT_EQ(keyring.load(service, token), QByteArray("signed in again"));
}

} // namespace
