#pragma once

#include "app/engine/interfaces/provider_metadata_handler.h"

namespace tarnwick {

// The per-file encryption marker of Drive: the application property "tarnwick_is_encrypted" = "true" or "false".
class GoogleDriveMetadataHandler final : public ProviderMetadataHandler {
public:
    static inline const QString markerKey = QStringLiteral("tarnwick_is_encrypted");

    // The marker of a Drive file resource; nothing when it carries none. Only "true" reads as true.
    static std::optional<bool> isEncryptedIn(const QVariantMap& resource);
    // Whether the resource's "mimeType" is exactly "application/octet-stream".
    static bool isGenericMimeType(const QVariantMap& resource);
    // Writes the marker into an upload's metadata, keeping its other application properties.
    static void setEncryptedFlagIn(bool encrypted, QVariantMap& metadata);

    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::googleDrive; }
    std::optional<bool> isEncrypted(const QVariantMap& metadata) const override { return isEncryptedIn(metadata); }
    bool hasOctetStreamMimeType(const QVariantMap& metadata) const override { return isGenericMimeType(metadata); }
    void setEncryptedFlag(bool encrypted, QVariantMap& metadata) const override
    {
        setEncryptedFlagIn(encrypted, metadata);
    }
};

} // namespace tarnwick
