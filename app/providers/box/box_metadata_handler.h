#pragma once

#include "app/engine/interfaces/provider_metadata_handler.h"

namespace tarnwick {

// Box keeps no encryption marker on its items: nothing is read or written.
class BoxMetadataHandler final : public ProviderMetadataHandler {
public:
    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::box; }
    std::optional<bool> isEncrypted(const QVariantMap&) const override { return std::nullopt; }
    bool hasOctetStreamMimeType(const QVariantMap&) const override { return false; }
    void setEncryptedFlag(bool, QVariantMap&) const override { }
};

} // namespace tarnwick
