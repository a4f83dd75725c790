#include "app/services/keychain/pending_keyring_items.h"

#include "app/services/keychain/in_memory_keychain_store.h"
#include "tests/app/services/shared_log.h"
#include "tests/support/held_keychain_store.h"

#include <QTest>

#include <gtest/gtest.h>

#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

const QString service = QStringLiteral("com.quorvane.Tarnwick.test");
const QString token = QStringLiteral("token");
const QString refresh = QStringLiteral("refresh");
const QString account = QStringLiteral("account");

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

// A keyring call under way (a read waiting on its unlock prompt) holds the items. Quitting with a renewal held waits
// for the keyring's answer, so that the renewal is stored when it returns; what the keyring still refuses then is
// logged, without the value.
TEST(PendingKeyringItems, QuittingWithARenewalHeldSavesItOnceTheKeyringAnswers)
{
    InMemoryKeychainStore unlocked;
    unlocked.save(service, token, "old token");
    HeldKeychainStore keyring(unlocked);
    PendingKeyringItems items(service, &keyring);
    unlocked.setFailure(KeychainStoreError::locked);
    ASSERT_TRUE(items.save(token, "renewed token").has_value());
    unlocked.setFailure(std::nullopt);

    keyring.hold();
    std::thread reading([&items] { items.load(refresh); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return keyring.waiting() == 1; }, 10000));
    std::optional<QByteArray> storedAtQuit;
    std::thread quitting([&] {
        items.saveHeldBeforeQuit(QStringLiteral("[Test] "));
        storedAtQuit = unlocked.load(service, token);
    });
    keyring.release();
    reading.join();
    quitting.join();
    EXPECT_EQ(storedAtQuit, QByteArray("renewed token"));
    EXPECT_FALSE(items.holdsUnsaved());

    unlocked.setFailure(KeychainStoreError::locked);
    ASSERT_TRUE(items.save(token, "secret-renewal").has_value());
    items.saveHeldBeforeQuit(QStringLiteral("[Test] "));
    const QString log = sharedLogContents();
    EXPECT_TRUE(log.contains(
        QStringLiteral("[Test] Could not save the sign-in to the keyring before quitting (the keyring is locked)")));
    EXPECT_FALSE(log.contains(QStringLiteral("secret-renewal")));
}

// What a given-up sign-in saved is removed while its token is still there. Once a newer sign-in has saved since, every
// item stays, even one with the same value (the same user's account); a value the keyring refused is dropped unwritten.
TEST(PendingKeyringItems, AGivenUpSaveIsRemovedOnlyWhileItsTokenIsStillThere)
{
    struct Case {
        const char* name;
        bool newerSave;
        bool refused;
    };
    const std::vector<Case> cases { { "nothing saved since", false, false },
        { "a newer sign-in saved since", true, false }, { "the keyring refused the save", false, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryKeychainStore keyring;
        keyring.save(service, refresh, "earlier refresh");
        PendingKeyringItems items(service, &keyring);
        if (c.refused)
            keyring.setFailure(KeychainStoreError::locked);
        items.saveAll({ { account, "ada" }, { token, "given-up token" } });
        if (c.newerSave)
            items.saveAll({ { account, "ada" }, { token, "newer token" } });

        EXPECT_EQ(items.removeIfHolding(token, "given-up token", { account, token }), !c.newerSave);
        EXPECT_FALSE(items.holdsUnsaved());
        keyring.setFailure(std::nullopt);
        EXPECT_EQ(keyring.load(service, token), c.newerSave ? std::optional<QByteArray>("newer token") : std::nullopt);
        EXPECT_EQ(keyring.load(service, account), c.newerSave ? std::optional<QByteArray>("ada") : std::nullopt);
        EXPECT_EQ(keyring.load(service, refresh), QByteArray("earlier refresh"));
    }
}

} // namespace
