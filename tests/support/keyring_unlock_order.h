#pragma once

#include "app/engine/interfaces/auth_provider.h"
#include "app/services/keychain/keyring_writes_under_way.h"
#include "tests/support/held_keychain_store.h"

#include <QTest>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace tarnwick::test {

// What first reaches the keyring once it is unlocked, after it refused to save a renewal while it was locked: each of
// them must save the renewal.
enum class FirstAfterUnlock { renewal, backupPreparation, programEnd, programEndDuringAPrompt };

struct AfterUnlock {
    const char* name;
    FirstAfterUnlock first;
};

inline const std::vector<AfterUnlock> eachFirstAfterUnlock {
    { "then a renewal", FirstAfterUnlock::renewal },
    { "then a backup", FirstAfterUnlock::backupPreparation },
    { "then the end of the program", FirstAfterUnlock::programEnd },
    { "then the end of the program while another keyring call waits on an unlock prompt",
        FirstAfterUnlock::programEndDuringAPrompt },
};

// The end of the program while a keyring call on the sign-in's items waits on an unlock prompt (`ask` starts it and
// answers how to finish it): the end waits for the prompt no longer than its bound, and ends with the prompt still
// open. Once the prompt is answered, the renewal is saved.
inline void quitWhileAPromptIsOpen(
    HeldKeychainStore& keyring, const std::function<std::function<void()>()>& ask, AuthProvider& provider)
{
    using namespace std::chrono_literals;
    keyring.hold();
    const std::function<void()> finish = ask();
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring.waiting() == 1; }, 10000));
    // Should the end wait for the prompt, the prompt is answered after a while: the test fails rather than hangs.
    std::promise<void> quitReturned;
    std::thread prompt([&keyring, returned = quitReturned.get_future()] {
        if (returned.wait_for(20s) == std::future_status::timeout)
            keyring.release();
    });
    provider.saveUnsavedTokensBeforeQuit();
    KeyringWritesUnderWay::shared().waitBeforeQuit(100ms);
    const int stillAsking = keyring.waiting();
    quitReturned.set_value();
    prompt.join();
    EXPECT_EQ(stillAsking, 1) << "the end of the program waited for the prompt";
    keyring.release();
    finish();
    EXPECT_TRUE(KeyringWritesUnderWay::shared().waitUntilEnded(10s).isEmpty());
}

} // namespace tarnwick::test
