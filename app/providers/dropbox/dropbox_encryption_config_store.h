#pragma once

#include "app/encryption/encryption_config_store.h"

#include <QJsonObject>

namespace tarnwick {

// Keeps "encryption_config.json" as the single file "/.tarnwick/encryption_config.json" of the Dropbox account
// (inside the backup root): an upload replaces it, a fetch reads it. One request each, through the Dropbox client,
// with the caller's token and a 30-second time-out; nothing is retried.
//
// Failing answers become errors of the domain "Tarnwick" naming the status: an upload gives 401 for 401 and 400
// for any other status; a fetch 401 for 401, 404 for 404 and 400 otherwise. A request that got no answer is a
// failure too, never a success.
class DropboxEncryptionConfigStore final : public EncryptionConfigStore {
public:
    static inline const QString configPath = QStringLiteral("/.tarnwick/encryption_config.json");
    static constexpr int timeoutMilliseconds = 30000;

    // "files/upload" of the pretty-printed document in overwrite mode; no folder is made first.
    QCoro::Task<void> upload(EncryptionConfig config, Access access) override;
    // "files/download" of the document; one that does not decode fails with code 400 "Config file corrupted or
    // invalid format" and the decoding error underneath.
    QCoro::Task<EncryptionConfig> fetch(Access access) override;

    // The API arguments of the two requests.
    static QJsonObject uploadArguments();
    static QJsonObject downloadArguments();
};

} // namespace tarnwick
