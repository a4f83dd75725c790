#pragma once

#include "app/services/keychain/keyring_writes_under_way.h"
#include "tests/support/held_keychain_store.h"

#include <chrono>
#include <thread>

namespace tarnwick::test {

// The user answers the keyring's prompt once the end of the program waits for the keyring's writes: `keyring` is
// released then, or after `latest` at the latest, so that a test whose end does not wait fails rather than hangs.
// Joined when it goes out of scope.
class PromptAnsweredAtTheEnd {
public:
    explicit PromptAnsweredAtTheEnd(
        HeldKeychainStore& keyring, std::chrono::milliseconds latest = std::chrono::seconds(20))
        : m_answering([&keyring, latest] {
            const auto giveUpAt = std::chrono::steady_clock::now() + latest;
            while (!KeyringWritesUnderWay::shared().isWaiting() && std::chrono::steady_clock::now() < giveUpAt)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            keyring.release();
        })
    {
    }
    ~PromptAnsweredAtTheEnd() { m_answering.join(); }
    PromptAnsweredAtTheEnd(const PromptAnsweredAtTheEnd&) = delete;
    PromptAnsweredAtTheEnd& operator=(const PromptAnsweredAtTheEnd&) = delete;

private:
    std::thread m_answering;
};

} // namespace tarnwick::test
