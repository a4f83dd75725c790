#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

class SharedDefaults;

// Whether a vault has any folder selected for backup, read from the keys of the App Group preferences: one key
// "bookmark:" + vault + ":" + path per folder; for the legacy Google Drive vault also the older single-account form
// "bookmark:" + path (one ":" in all). The scheduler helper and the schedule screen both ask this of the active vault,
// named by the one reading of "vault.activeVaultUID" below.
class BackupFolderSelection {
public:
    BackupFolderSelection() = delete;

    static inline const QString activeVaultKey = QStringLiteral("vault.activeVaultUID");
    static inline const QString legacyVault = QStringLiteral("google_drive_legacy");
    static inline const QString bookmarkPrefix = QStringLiteral("bookmark:");

    // The vault "vault.activeVaultUID" names; absent or empty, the legacy Google Drive vault (an account from before
    // there were vaults has its folders there).
    static QString activeVault(const SharedDefaults& defaults);
    static bool hasFolders(const QStringList& keys, const QString& vault);
    static bool hasFolders(const SharedDefaults& defaults, const QString& vault);
    // Whether the active vault has a folder.
    static bool activeVaultHasFolders(const SharedDefaults& defaults);
};

} // namespace tarnwick
