#pragma once

#include <vector>

namespace tarnwick::test {

// What first reaches the keyring once it is unlocked, after it refused to save a renewal while it was locked: each of
// them must save the renewal.
enum class FirstAfterUnlock { renewal, backupPreparation, programEnd };

struct AfterUnlock {
    const char* name;
    FirstAfterUnlock first;
};

inline const std::vector<AfterUnlock> eachFirstAfterUnlock {
    { "then a renewal", FirstAfterUnlock::renewal },
    { "then a backup", FirstAfterUnlock::backupPreparation },
    { "then the end of the program", FirstAfterUnlock::programEnd },
};

} // namespace tarnwick::test
