#pragma once

#include "app/encryption/encryption_config.h"
#include "app/encryption/encryption_config_store.h"

#include "core/storage/storage_provider_identifier.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <array>
#include <memory>
#include <mutex>

namespace tarnwick {

// Moves the encryption configuration document between this computer and the connected cloud account, through the
// store each provider installs. Holds nothing between calls besides the installed stores.
class EncryptionConfigService {
public:
    // The reply of the Drive search for the document. Decoded, never encoded; other members are ignored.
    struct DriveList {
        struct File {
            QString id;
        };
        QList<File> files;

        // "files" is required, and every entry needs a string "id"; throws DecodingError otherwise.
        static DriveList decode(const QByteArray& data);
    };

    static constexpr auto errorDomain = "Tarnwick";

    EncryptionConfigService() = default;
    EncryptionConfigService(const EncryptionConfigService&) = delete;
    EncryptionConfigService& operator=(const EncryptionConfigService&) = delete;

    static EncryptionConfigService& shared();

    // Installs the store of a provider (its registration does this at start-up); nullptr removes it.
    void setStore(StorageProviderIdentifier provider, std::shared_ptr<EncryptionConfigStore> store);

    // The provider's store keeps the document; without one, both fail with code 400 and make no request.
    QCoro::Task<void> uploadConfig(
        StorageProviderIdentifier provider, EncryptionConfig config, EncryptionConfigStore::Access access);
    QCoro::Task<EncryptionConfig> fetchConfig(StorageProviderIdentifier provider, EncryptionConfigStore::Access access);

    // Google Drive: "encryption_config.json" in the application data folder, a new copy on every upload, the newest
    // one read.
    QCoro::Task<void> uploadConfigToDrive(EncryptionConfig config, QString accessToken);
    QCoro::Task<EncryptionConfig> fetchConfigFromDrive(QString accessToken);

    // Dropbox: the single file "/.tarnwick/encryption_config.json", replaced by every upload.
    QCoro::Task<void> uploadConfigToDropbox(EncryptionConfig config, QString accessToken);
    QCoro::Task<EncryptionConfig> fetchConfigFromDropbox(QString accessToken);

private:
    // Throws when the provider has none.
    std::shared_ptr<EncryptionConfigStore> store(StorageProviderIdentifier provider) const;

    mutable std::mutex m_mutex;
    std::array<std::shared_ptr<EncryptionConfigStore>, 3> m_stores;
};

} // namespace tarnwick
