#pragma once

#include "core/storage/storage_provider_identifier.h"

#include <QVariantMap>

#include <optional>

namespace tarnwick {

// Reading and writing one provider's "encrypted" marker in a remote item's metadata.
class ProviderMetadataHandler {
public:
    virtual ~ProviderMetadataHandler() = default;

    virtual StorageProviderIdentifier providerID() const = 0;
    // The marker: true, false, or nothing when the item has none.
    virtual std::optional<bool> isEncrypted(const QVariantMap& metadata) const = 0;
    // Whether the item's type is "application/octet-stream".
    virtual bool hasOctetStreamMimeType(const QVariantMap& metadata) const = 0;
    // Writes the marker into the metadata of an upload.
    virtual void setEncryptedFlag(bool encrypted, QVariantMap& metadata) const = 0;
};

} // namespace tarnwick
