#include "app/services/keychain/keyring_writes_under_way.h"

#include "app/services/keychain/in_memory_keychain_store.h"
#include "app/services/keychain/pending_keyring_items.h"
#include "core/serial_queue.h"
#include "tests/app/services/shared_log.h"
#include "tests/support/held_keychain_store.h"
#include "tests/support/prompt_answered_at_the_end.h"

#include <QTest>

#include <gtest/gtest.h>

#include <thread>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

using namespace std::chrono_literals;

const QString service = QStringLiteral("com.quorvane.Tarnwick.test");
const QString token = QStringLiteral("token");

// A renewal's save queued behind a keyring call that waits on an unlock prompt, as the program ends.
struct SaveBehindAPrompt {
    InMemoryKeychainStore unlocked;
    HeldKeychainStore keyring { unlocked };
    PendingKeyringItems items { service, &keyring };
    SerialQueue queue { QStringLiteral("test.keyring") };

    SaveBehindAPrompt()
    {
        keyring.hold();
        queue.async([this] { items.load(QStringLiteral("other")); });
        queue.async(items.counted({ token }, [this] { items.save(token, "secret-renewal"); }));
        EXPECT_TRUE(QTest::qWaitFor([this] { return keyring.waiting() == 1; }, 10000));
    }
    ~SaveBehindAPrompt()
    {
        keyring.release();
        queue.waitUntilIdle();
    }
};

TEST(KeyringWritesUnderWay, TheEndWaitsForAWriteQueuedBehindAPromptUntilThePromptIsAnswered)
{
    SaveBehindAPrompt quitting;
    QStringList left;
    {
        const PromptAnsweredAtTheEnd prompt(quitting.keyring);
        left = KeyringWritesUnderWay::shared().waitUntilEnded(KeyringWritesUnderWay::quitBound);
    }
    EXPECT_TRUE(left.isEmpty()) << left.join(u'\n').toStdString();
    EXPECT_EQ(quitting.unlocked.load(service, token), QByteArray("secret-renewal"));
}

// Past the bound the program ends without the write; the log names the item, never its value.
TEST(KeyringWritesUnderWay, TheEndWaitsNoLongerThanTheBoundAndLogsWhatWasNotSaved)
{
    SaveBehindAPrompt quitting;
    KeyringWritesUnderWay::shared().waitBeforeQuit(50ms);
    EXPECT_EQ(quitting.keyring.waiting(), 1) << "the prompt is still open";
    const QString log = sharedLogContents();
    EXPECT_TRUE(log.contains(
        QStringLiteral("[Keyring] The keyring did not answer within 0.05 s; quitting before these were saved: "
                       "com.quorvane.Tarnwick.test: token. The next launch may ask to sign in again")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("secret-renewal")));
}

// A write that is dropped without running (its queue gone) is not waited for.
TEST(KeyringWritesUnderWay, AWriteDroppedUnrunEndsToo)
{
    bool ran = false;
    {
        auto write = countedKeyringWrite(QStringLiteral("dropped"), [&ran] { ran = true; });
        EXPECT_EQ(KeyringWritesUnderWay::shared().waitUntilEnded(0ms), QStringList { QStringLiteral("dropped") });
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(KeyringWritesUnderWay::shared().waitUntilEnded(0ms).isEmpty());
}

} // namespace
