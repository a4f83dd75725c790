#include "app/services/keychain/pending_keyring_items.h"

#include "app/services/keychain/in_memory_keychain_store.h"
#include "tests/app/services/shared_log.h"
#include "tests/support/held_keychain_store.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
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

// A sign-in's save that must be done now (Google's) holds nothing when it is refused, and reads answer what was held.
TEST(PendingKeyringItems, ASignInSaveThatMustBeDoneNowHoldsNothing)
{
    InMemoryKeychainStore keyring;
    PendingKeyringItems items(service, &keyring);
    keyring.setFailure(KeychainStoreError::locked);
    items.save(token, "renewed");
    SignInKeepChoice refused;
    EXPECT_THROW(items.saveSignIn({ { token, "signed in" } }, refused, false), KeychainStoreError);
    EXPECT_EQ(items.load(token), QByteArray("renewed"));

    keyring.setFailure(std::nullopt);
    SignInKeepChoice taken;
    EXPECT_EQ(items.saveSignIn({ { token, "signed in again" } }, taken, false), std::nullopt);
    EXPECT_FALSE(taken.giveUp());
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

// A sign-in given up while the keyring holds its save: the items get back what they answered before it (a stored
// value, a value held in memory, no item) before a read waiting behind the save runs. Given up before its writes,
// nothing is written; kept first, the give-up comes too late.
TEST(PendingKeyringItems, ASignInGivenUpDuringItsSaveGetsBackWhatItsItemsHeldBeforeAnyReadSeesIt)
{
    enum class GiveUp { duringTheWrites, duringTheReads, afterTheSave };
    struct Case {
        const char* name;
        GiveUp giveUp;
    };
    const std::vector<Case> cases { { "given up while the keyring holds a write", GiveUp::duringTheWrites },
        { "given up while the keyring holds the first read", GiveUp::duringTheReads },
        { "given up once the save has ended", GiveUp::afterTheSave } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryKeychainStore unlocked;
        unlocked.save(service, token, "earlier token");
        HeldKeychainStore keyring(unlocked);
        PendingKeyringItems items(service, &keyring);
        unlocked.setFailure(KeychainStoreError::locked);
        ASSERT_TRUE(items.save(refresh, "held refresh").has_value());
        unlocked.setFailure(std::nullopt);

        SignInKeepChoice choice;
        std::optional<KeychainStoreError> refusal;
        if (c.giveUp == GiveUp::duringTheWrites)
            keyring.holdSaves();
        else if (c.giveUp == GiveUp::duringTheReads)
            keyring.hold();
        std::thread saving([&] {
            refusal
                = items.saveSignIn({ { token, "new token" }, { account, "ada" }, { refresh, "new refresh" } }, choice);
        });
        std::optional<QByteArray> readBehind;
        std::thread reading;
        if (c.giveUp != GiveUp::afterTheSave) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return keyring.waiting() == 1; }, 10000));
            reading = std::thread([&] { readBehind = items.load(token); });
            EXPECT_TRUE(choice.giveUp());
            keyring.release();
            reading.join();
        }
        saving.join();

        if (c.giveUp == GiveUp::afterTheSave) {
            EXPECT_EQ(refusal, std::nullopt);
            EXPECT_FALSE(choice.giveUp()) << "the save kept the sign-in";
            EXPECT_EQ(unlocked.load(service, token), QByteArray("new token"));
            EXPECT_EQ(unlocked.load(service, account), QByteArray("ada"));
            EXPECT_EQ(unlocked.load(service, refresh), QByteArray("new refresh"));
            continue;
        }
        EXPECT_EQ(refusal, std::nullopt);
        EXPECT_EQ(readBehind, QByteArray("earlier token"));
        EXPECT_EQ(items.load(token), QByteArray("earlier token"));
        EXPECT_EQ(items.load(account), std::nullopt);
        EXPECT_EQ(items.load(refresh), QByteArray("held refresh"));
        EXPECT_EQ(unlocked.load(service, token), QByteArray("earlier token"));
        EXPECT_EQ(unlocked.load(service, account), std::nullopt);
        bool wroteTheNewToken = false;
        for (const HeldKeychainStore::Saved& write : keyring.saved())
            wroteTheNewToken = wroteTheNewToken || write.value == "new token";
        EXPECT_EQ(wroteTheNewToken, c.giveUp == GiveUp::duringTheWrites);
        // What was held and never stored still is: it is written once the keyring takes it.
        EXPECT_TRUE(items.saveHeld());
        EXPECT_EQ(unlocked.load(service, refresh), QByteArray("held refresh"));
    }
}

// A keyring in front of another that runs `beforeSave` ahead of each save: it may refuse the save or hold it.
class ScriptedSaves final : public KeychainStore {
public:
    ScriptedSaves(KeychainStore& inner, std::function<void(const QString& account)> beforeSave)
        : m_inner(inner)
        , m_beforeSave(std::move(beforeSave))
    {
    }
    void save(const QString& service, const QString& account, const QByteArray& secret) override
    {
        m_beforeSave(account);
        m_inner.save(service, account, secret);
    }
    std::optional<QByteArray> load(const QString& service, const QString& account) override
    {
        return m_inner.load(service, account);
    }
    bool deleteItem(const QString& service, const QString& account) override
    {
        return m_inner.deleteItem(service, account);
    }
    int deleteAll(const QString& service) override { return m_inner.deleteAll(service); }

private:
    KeychainStore& m_inner;
    std::function<void(const QString& account)> m_beforeSave;
};

// The keyring refuses the sign-in's first write, which is held, and takes it with the next write after all; the user
// gives up during a later write. Every item gets back what it held before, the one stored late included.
TEST(PendingKeyringItems, AGivenUpSaveWhoseRefusedWriteWasStoredLaterPutsThatItemBackToo)
{
    InMemoryKeychainStore unlocked;
    unlocked.save(service, token, "earlier token");
    unlocked.save(service, refresh, "earlier refresh");
    SignInKeepChoice choice;
    bool refusedOnce = false;
    ScriptedSaves keyring(unlocked, [&](const QString& saved) {
        if (saved == token && !refusedOnce) {
            refusedOnce = true;
            throw KeychainStoreError(KeychainStoreError::locked, QString());
        }
        // The user gives up while the keyring holds the last write.
        if (saved == refresh && unlocked.load(service, refresh) == QByteArray("earlier refresh")) {
            EXPECT_TRUE(choice.giveUp());
        }
    });
    PendingKeyringItems items(service, &keyring);

    EXPECT_EQ(items.saveSignIn({ { token, "new token" }, { account, "ada" }, { refresh, "new refresh" } }, choice),
        std::nullopt);

    EXPECT_TRUE(choice.isGivenUp());
    EXPECT_FALSE(items.holdsUnsaved());
    EXPECT_EQ(unlocked.load(service, token), QByteArray("earlier token"));
    EXPECT_EQ(unlocked.load(service, account), std::nullopt);
    EXPECT_EQ(unlocked.load(service, refresh), QByteArray("earlier refresh"));
}

// A keyring that cannot be read may hold an earlier sign-in, so a sign-in's save writes nothing over it: the values
// are held as a refused write is (thrown where nothing may be held), and nothing is held once the sign-in is given up.
TEST(PendingKeyringItems, ASignInSaveWritesNothingOverAKeyringItCannotRead)
{
    struct Case {
        const char* name;
        bool holdRefused;
        bool givenUpFirst;
    };
    const std::vector<Case> cases { { "held", true, false }, { "given up", true, true },
        { "thrown where nothing may be held", false, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryKeychainStore keyring;
        keyring.save(service, token, "earlier token");
        PendingKeyringItems items(service, &keyring);
        keyring.setReadFailure(KeychainStoreError::locked);
        SignInKeepChoice choice;
        if (c.givenUpFirst)
            choice.giveUp();
        if (!c.holdRefused) {
            EXPECT_THROW(items.saveSignIn({ { token, "new token" } }, choice, false), KeychainStoreError);
        } else {
            const std::optional<KeychainStoreError> refusal = items.saveSignIn({ { token, "new token" } }, choice);
            EXPECT_EQ(refusal.has_value(), !c.givenUpFirst);
            EXPECT_EQ(choice.giveUp(), c.givenUpFirst) << "a save over an unreadable keyring keeps the sign-in";
        }
        keyring.setReadFailure(std::nullopt);
        EXPECT_EQ(keyring.load(service, token), QByteArray("earlier token"));
        const bool holds = c.holdRefused && !c.givenUpFirst;
        EXPECT_EQ(items.holdsUnsaved(), holds);
        EXPECT_EQ(items.load(token), holds ? QByteArray("new token") : QByteArray("earlier token"));
    }
}

} // namespace
