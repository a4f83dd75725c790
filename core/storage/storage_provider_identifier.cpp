#include "core/storage/storage_provider_identifier.h"

#include "core/decoding_error.h"

namespace tarnwick {

std::optional<StorageProviderIdentifier> StorageProviderIdentifier::fromRawValue(const QString& rawValue)
{
    for (const StorageProviderIdentifier identifier : allCases()) {
        if (identifier.rawValue() == rawValue)
            return identifier;
    }
    return std::nullopt;
}

QList<StorageProviderIdentifier> StorageProviderIdentifier::allCases()
{
    return { googleDrive, dropbox, box };
}

QString StorageProviderIdentifier::rawValue() const
{
    switch (m_value) {
    case googleDrive:
        return QStringLiteral("google_drive");
    case dropbox:
        return QStringLiteral("dropbox");
    case box:
        return QStringLiteral("box");
    }
    Q_UNREACHABLE();
}

QString StorageProviderIdentifier::displayName() const
{
    switch (m_value) {
    case googleDrive:
        return QStringLiteral("Google Drive");
    case dropbox:
        return QStringLiteral("Dropbox");
    case box:
        return QStringLiteral("Box");
    }
    Q_UNREACHABLE();
}

QJsonValue StorageProviderIdentifier::toJson() const
{
    return rawValue();
}

StorageProviderIdentifier StorageProviderIdentifier::fromJson(const QJsonValue& json)
{
    if (!json.isString())
        throw DecodingError::typeMismatch(QStringLiteral("(provider)"), QStringLiteral("a string"));
    const std::optional<StorageProviderIdentifier> identifier = fromRawValue(json.toString());
    if (!identifier) {
        throw DecodingError::dataCorrupted(
            QStringLiteral("Cannot initialize StorageProviderIdentifier from invalid value \"%1\".")
                .arg(json.toString()));
    }
    return *identifier;
}

} // namespace tarnwick
