#include "app/encryption/encryption_config.h"

#include "core/decoding_error.h"
#include "core/json_object_reader.h"

#include <QJsonDocument>

namespace tarnwick {

QJsonObject KDFParams::toJson() const
{
    return QJsonObject {
        { QStringLiteral("algorithm"), algorithm },
        { QStringLiteral("rounds"), rounds },
        { QStringLiteral("keySize"), keySize },
    };
}

KDFParams KDFParams::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    KDFParams params;
    params.algorithm = reader.requiredString(QStringLiteral("algorithm"));
    params.rounds = reader.requiredInt64(QStringLiteral("rounds"));
    params.keySize = reader.requiredInt64(QStringLiteral("keySize"));
    return params;
}

QJsonObject EncryptionConfig::toJson() const
{
    return QJsonObject {
        { QStringLiteral("version"), version },
        { QStringLiteral("salt"), salt },
        { QStringLiteral("kdfParams"), kdfParams.toJson() },
        { QStringLiteral("encryptedMasterKey"), encryptedMasterKey },
        { QStringLiteral("recoveryMasterKey"), recoveryMasterKey },
        { QStringLiteral("checkHash"), checkHash },
    };
}

EncryptionConfig EncryptionConfig::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    EncryptionConfig config;
    config.version = reader.requiredInt64(QStringLiteral("version"));
    config.salt = reader.requiredString(QStringLiteral("salt"));
    const QJsonValue params = json.toObject().value(QStringLiteral("kdfParams"));
    if (params.isUndefined())
        throw DecodingError::keyNotFound(QStringLiteral("kdfParams"));
    if (params.isNull())
        throw DecodingError::valueNotFound(QStringLiteral("kdfParams"));
    config.kdfParams = KDFParams::fromJson(params);
    config.encryptedMasterKey = reader.requiredString(QStringLiteral("encryptedMasterKey"));
    config.recoveryMasterKey = reader.requiredString(QStringLiteral("recoveryMasterKey"));
    config.checkHash = reader.requiredString(QStringLiteral("checkHash"));
    return config;
}

QByteArray EncryptionConfig::encoded() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
}

EncryptionConfig EncryptionConfig::decode(const QByteArray& data)
{
    return fromJson(JsonObjectReader::parseObject(data));
}

} // namespace tarnwick
