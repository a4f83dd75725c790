#include "app/providers/google_drive/google_drive_metadata_handler.h"

namespace tarnwick {

namespace {

const QString appPropertiesKey = QStringLiteral("appProperties");

// The application properties when they are a dictionary of texts.
std::optional<QVariantMap> textProperties(const QVariantMap& resource)
{
    const QVariant stored = resource.value(appPropertiesKey);
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap properties = stored.toMap();
    for (const QVariant& value : properties) {
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
    }
    return properties;
}

} // namespace

std::optional<bool> GoogleDriveMetadataHandler::isEncryptedIn(const QVariantMap& resource)
{
    const std::optional<QVariantMap> properties = textProperties(resource);
    if (!properties || !properties->contains(markerKey))
        return std::nullopt;
    return properties->value(markerKey).toString() == u"true";
}

bool GoogleDriveMetadataHandler::isGenericMimeType(const QVariantMap& resource)
{
    const QVariant mimeType = resource.value(QStringLiteral("mimeType"));
    return mimeType.typeId() == QMetaType::QString && mimeType.toString() == u"application/octet-stream";
}

void GoogleDriveMetadataHandler::setEncryptedFlagIn(bool encrypted, QVariantMap& metadata)
{
    QVariantMap properties = textProperties(metadata).value_or(QVariantMap());
    properties.insert(markerKey, encrypted ? QStringLiteral("true") : QStringLiteral("false"));
    metadata.insert(appPropertiesKey, properties);
}

} // namespace tarnwick
