#pragma once

#include "core/storage/storage_provider_identifier.h"

#include <QString>

#include <optional>

namespace tarnwick {

// The forms of a vault identifier: "google_drive_" + the sanitised Google account id, "dropbox_" or "box_" + the
// account id (a Dropbox id itself contains ":"), and "google_drive_legacy" for data recorded before vaults were per
// account.
class VaultUID {
public:
    VaultUID() = delete;

    static inline const QString legacyGoogle = QStringLiteral("google_drive_legacy");
    static inline const QString googlePrefix = QStringLiteral("google_drive_");
    static inline const QString dropboxPrefix = QStringLiteral("dropbox_");
    static inline const QString boxPrefix = QStringLiteral("box_");
    static constexpr int maximumGoogleAccountLength = 80;

    // "google_drive_" + the id's letters, digits and "_" (at most 80 of them); the legacy vault when none is left.
    static QString forGoogleAccount(const QString& userID);
    // Starts with "google_drive_" and is not the legacy vault.
    static bool isRealGoogleVault(const QString& vaultUID);

    // A text of at most 6 characters whole, a longer one as its first 3, "…" and its last 3.
    static QString shortened(const QString& text);
};

// The provider a vault belongs to, read from its prefix; nothing for an empty or unknown form.
std::optional<StorageProviderIdentifier> vaultProvider(const QString& vaultUID);

} // namespace tarnwick
