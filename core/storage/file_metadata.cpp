#include "core/storage/file_metadata.h"

#include "core/json_object_reader.h"
#include "core/reference_date.h"
#include "core/text_equality.h"

namespace tarnwick {

QJsonObject FileMetadata::toJson() const
{
    QJsonObject json { { QStringLiteral("id"), id }, { QStringLiteral("name"), name } };
    if (size)
        json.insert(QStringLiteral("size"), *size);
    if (modifiedTime)
        json.insert(QStringLiteral("modifiedTime"), ReferenceDate::secondsSinceReferenceDate(*modifiedTime));
    json.insert(QStringLiteral("isFolder"), isFolder);
    if (mimeType)
        json.insert(QStringLiteral("mimeType"), *mimeType);
    return json;
}

FileMetadata FileMetadata::fromJson(const QJsonValue& json)
{
    const JsonObjectReader reader = JsonObjectReader::fromValue(json);
    FileMetadata metadata;
    metadata.id = reader.requiredString(QStringLiteral("id"));
    metadata.name = reader.requiredString(QStringLiteral("name"));
    metadata.size = reader.optionalInt64(QStringLiteral("size"));
    if (const std::optional<double> seconds = reader.optionalDouble(QStringLiteral("modifiedTime")))
        metadata.modifiedTime = ReferenceDate::fromSecondsSinceReferenceDate(*seconds);
    metadata.isFolder = reader.requiredBool(QStringLiteral("isFolder"));
    metadata.mimeType = reader.optionalString(QStringLiteral("mimeType"));
    return metadata;
}

bool FileMetadata::operator==(const FileMetadata& other) const
{
    const auto optionalTextEqual = [](const std::optional<QString>& a, const std::optional<QString>& b) {
        return a.has_value() == b.has_value() && (!a || canonicallyEqual(*a, *b));
    };
    return canonicallyEqual(id, other.id) && canonicallyEqual(name, other.name) && size == other.size
        && modifiedTime == other.modifiedTime && isFolder == other.isFolder
        && optionalTextEqual(mimeType, other.mimeType);
}

} // namespace tarnwick
