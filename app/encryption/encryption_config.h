#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tarnwick {

// The key-derivation parameters of an encryption configuration document.
struct KDFParams {
    QString algorithm;
    qint64 rounds = 0;
    qint64 keySize = 0; // bits

    QJsonObject toJson() const;
    // Every member required and of its JSON type; throws DecodingError otherwise. Values are not checked here.
    static KDFParams fromJson(const QJsonValue& json);

    bool operator==(const KDFParams&) const = default;
};

// "encryption_config.json": the master key sealed twice (under the password key and under the recovery key), with
// the salt, the derivation parameters and the SHA-256 of the key. Texts hold standard Base64.
struct EncryptionConfig {
    static constexpr auto fileName = "encryption_config.json";

    qint64 version = 1;
    QString salt;
    KDFParams kdfParams;
    QString encryptedMasterKey;
    QString recoveryMasterKey;
    QString checkHash;

    QJsonObject toJson() const;
    // All six members required and of their JSON types; other members are ignored. Throws DecodingError.
    static EncryptionConfig fromJson(const QJsonValue& json);

    // The document as stored in the cloud account: pretty-printed JSON.
    QByteArray encoded() const;
    // Throws DecodingError for text that is not a JSON object of the right shape.
    static EncryptionConfig decode(const QByteArray& data);

    bool operator==(const EncryptionConfig&) const = default;
};

} // namespace tarnwick
