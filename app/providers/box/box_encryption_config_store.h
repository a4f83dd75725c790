#pragma once

#include "app/encryption/encryption_config_store.h"

#include <optional>

namespace tarnwick {

// Keeps "encryption_config.json" in a Box folder: the one the Box sign-in caches when the caller passes it, else
// ".tarnwick" in the Box root (created when missing). An upload replaces the file's content with a new version when
// it is there, else makes it. Requests go to the Endpoints table's Box hosts.
//
// Failing statuses become errors of the domain "Tarnwick" naming the step and the status, code 401 for 401 (and
// 404 for 404 where a step says so), 400 otherwise.
class BoxEncryptionConfigStore final : public EncryptionConfigStore {
public:
    static constexpr int uploadTimeoutMilliseconds = 30000;

    // An absent or empty folder id means ".tarnwick" in the root. Only a 2xx answer to the upload counts.
    QCoro::Task<void> upload(EncryptionConfig config, Access access) override;
    QCoro::Task<EncryptionConfig> fetch(Access access) override;

    // The id of the first folder ".tarnwick" among the root's first 1000 entries, created when there is none.
    static QCoro::Task<QString> ensureBoxAppFolder(QString accessToken);
    // The id of "encryption_config.json" among the folder's first 100 entries; nothing when it is not found or the
    // listing fails for any reason but the transport.
    static QCoro::Task<std::optional<QString>> findBoxConfigFileID(QString folderID, QString accessToken);

    // The multipart body of an upload, for a given boundary.
    static QByteArray uploadBody(const QByteArray& attributes, const QByteArray& document, const QByteArray& boundary);
};

} // namespace tarnwick
