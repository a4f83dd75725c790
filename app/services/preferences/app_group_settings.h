#pragma once

#include <QDateTime>
#include <QLatin1String>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace tarnwick {

class SharedDefaults;

// Carries preferences of earlier installations into the shared (App Group) preferences at start-up.
//
// The legacy file is the preferences file of a build that ran outside a sandbox: "preferences.json" in
// ".config/tarnwick" of the user's real home folder. When that is the very file the standard preferences already
// use, there is nothing legacy to merge.
class AppGroupSettings {
public:
    AppGroupSettings() = delete;

    static constexpr QLatin1String migratedKey { "app.preferencesMigratedToAppGroup.v4" };
    static constexpr QLatin1String legacySyncedModificationTimeKey { "app.legacyPlistSyncedModificationTime.v2" };
    static constexpr QLatin1String legacyUsesRealUserHomeKey { "app.legacyPlistUsesRealUserHome.v1" };

    struct LegacyFile {
        QString path;
        QDateTime modified;
    };

    // Merges the legacy file (its values win) and the standard preferences (only missing keys) into the shared
    // preferences, once, and again whenever the legacy file changes. Never throws; a missing file is no error.
    static void migrateIfNeeded();

    // The legacy file and its modification date; nullopt when there is none.
    static std::optional<LegacyFile> legacyPreferencesFile();

    // Writes every entry that is not excluded (and, without `overwrite`, not already present); returns how many.
    static int mergePreferences(const QVariantMap& values, SharedDefaults& target, bool overwrite);

    static bool isExcludedFromMerge(const QString& key);

    // "Snapshot: settings.theme=…, isEncryptionEnabled=…, …" of the shared preferences.
    static QString preferenceSnapshot();

    // Tests point the real home folder at a temporary one; nullopt restores the user database's answer.
    static void setRealHomeForTesting(std::optional<QString> home);

    // The encryption subsystem's start-up restore of "isEncryptionEnabled"; installed by the key lifecycle manager.
    static void setEncryptionFlagRestorer(std::function<void()> restorer);
};

} // namespace tarnwick
