#pragma once

#include "app/engine/interfaces/provider_metadata_handler.h"

namespace tarnwick {

// Dropbox keeps no encryption marker on its items: the handler answers that none is there and writes nothing.
class DropboxMetadataHandler final : public ProviderMetadataHandler {
public:
    explicit DropboxMetadataHandler(StorageProviderIdentifier provider = StorageProviderIdentifier::dropbox)
        : m_providerID(provider)
    {
    }

    StorageProviderIdentifier providerID() const override { return m_providerID; }
    std::optional<bool> isEncrypted(const QVariantMap&) const override { return std::nullopt; }
    bool hasOctetStreamMimeType(const QVariantMap&) const override { return false; }
    void setEncryptedFlag(bool, QVariantMap&) const override { }

private:
    StorageProviderIdentifier m_providerID;
};

} // namespace tarnwick
