#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

class SharedDefaults;

// Whether a vault has any folder selected for backup, read from the keys of the App Group preferences: one key
// "bookmark:" + vault + ":" + path per folder; for the legacy Google Drive vault also the older single-account form
// "bookmark:" + path (one ":" in all). The scheduler helper and the schedule screen both ask this; each names the
// active vault by its own reading of "vault.activeVaultUID".
class BackupFolderSelection {
public:
    BackupFolderSelection() = delete;

    static inline const QString activeVaultKey = QStringLiteral("vault.activeVaultUID");
    static inline const QString legacyVault = QStringLiteral("google_drive_legacy");
    static inline const QString bookmarkPrefix = QStringLiteral("bookmark:");

    static bool hasFolders(const QStringList& keys, const QString& vault);
    static bool hasFolders(const SharedDefaults& defaults, const QString& vault);
};

} // namespace tarnwick
