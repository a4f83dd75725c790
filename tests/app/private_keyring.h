#pragma once

namespace tarnwick::test {

// The default collection of the tests' private keyring (tests/app/services/run_in_private_keyring.sh), locked and
// unlocked on the session bus as a screen lock and its unlock would. A locked collection refuses reads and writes.
class PrivateKeyring {
public:
    PrivateKeyring() = delete;

    static bool lock();
    static bool unlock();
};

} // namespace tarnwick::test
