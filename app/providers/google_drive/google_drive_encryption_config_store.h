#pragma once

#include "app/encryption/encryption_config_store.h"

namespace tarnwick {

// Keeps "encryption_config.json" in the Drive application data folder ("appDataFolder"): every upload adds a new
// copy, a fetch reads the newest. Requests go to the Endpoints table's Drive host with its TLS configuration.
//
// Failing statuses become errors of the domain "Tarnwick" naming the step and the status, with the code 401 for 401,
// 404 for 404 and 400 for any other.
class GoogleDriveEncryptionConfigStore final : public EncryptionConfigStore {
public:
    // How long a request may go without progress.
    struct Timeouts {
        int uploadMilliseconds = 30000;
        int fetchMilliseconds = 60000;
    };

    GoogleDriveEncryptionConfigStore() = default;
    explicit GoogleDriveEncryptionConfigStore(Timeouts timeouts);

    // A POST of "/upload/drive/v3/files?uploadType=multipart": the metadata part (name, the "appDataFolder" parent,
    // the JSON type), then the pretty-printed document. Succeeds on 200 to 299 only.
    QCoro::Task<void> upload(EncryptionConfig config, Access access) override;
    // Searches the application data folder for the document, newest first, and downloads the first file listed.
    // Both requests must answer exactly 200; a download that is not a document fails with code 400 "Config file
    // corrupted or invalid format" and the decoding error underneath.
    QCoro::Task<EncryptionConfig> fetch(Access access) override;

private:
    Timeouts m_timeouts;
};

} // namespace tarnwick
