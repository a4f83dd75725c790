#pragma once

#include <QStringList>

namespace tarnwick {

// The settings a backup run reads once at its start, from the shared preferences.
class BackupRunSettings {
public:
    BackupRunSettings() = delete;

    // "app.ignoredPatterns" as stored (an empty list stays empty); the six defaults when unset or not a text list.
    static QStringList ignoredPatterns();
    // "app.maxConcurrentPerHost": 4 when unset or below 1, at most 64.
    static int maxConcurrentPerHost();
};

} // namespace tarnwick
