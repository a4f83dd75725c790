/*
 * Turns Dropbox JSON into DropboxMetadata. fromJson needs an object with a string "name", and it
 * reads the paths, id, rev and ".tag". When there is no tag, no size and an empty rev, the item is
 * taken to be a folder. Only files get a size, and server_modified is kept only when it parses as
 * ISO, converted to UTC.
 */
#include "app/providers/dropbox/dropbox_metadata.h"

#include <QJsonObject>

#include <limits>

namespace tarnwick {

namespace {

// An absent or non-string member gives nullopt, so an empty string is kept apart from a missing
// member.
std::optional<QString> optionalText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Sizes are unsigned 64-bit numbers; JSON hands them over as doubles.
std::optional<qint64> cappedSize(const QJsonValue& value)
{
    // A value that is not a number, or is negative, gives no size. Values at or above the qint64
    // maximum are clamped: a JSON size of 2^63 comes back as 9223372036854775807 instead of
    // overflowing in toInteger.
    if (!value.isDouble())
        return std::nullopt;
    const double size = value.toDouble();
    if (size < 0)
        return std::nullopt;
    if (size >= static_cast<double>(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return value.toInteger();
}

} // namespace

// path_lower comes first because the driver uses it as the item id.
QString DropboxMetadata::pathOr(const QString& fallback) const
{
    if (pathLower)
        return *pathLower;
    if (pathDisplay)
        return *pathDisplay;
    return fallback;
}

std::optional<DropboxMetadata> DropboxMetadata::fromJson(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    if (!value.isObject() || !object.value(QStringLiteral("name")).isString())
        return std::nullopt;
    DropboxMetadata metadata;
    metadata.name = object.value(QStringLiteral("name")).toString();
    metadata.pathLower = optionalText(object, QStringLiteral("path_lower"));
    metadata.pathDisplay = optionalText(object, QStringLiteral("path_display"));
    metadata.id = object.value(QStringLiteral("id")).toString();
    metadata.rev = object.value(QStringLiteral("rev")).toString();
    const QString tag = object.value(QStringLiteral(".tag")).toString();
    if (tag == u"folder")
        metadata.tag = Tag::folder;
    else if (tag == u"deleted")
        metadata.tag = Tag::deleted;
    else if (tag.isEmpty() && !object.contains(QStringLiteral("size")) && metadata.rev.isEmpty())
        metadata.tag = Tag::folder;
    // Folders and deleted items get no size, even when the JSON holds one.
    if (metadata.tag == Tag::file)
        metadata.size = cappedSize(object.value(QStringLiteral("size")));
    const std::optional<QString> modified = optionalText(object, QStringLiteral("server_modified"));
    if (modified) {
        QDateTime parsed = QDateTime::fromString(*modified, Qt::ISODate);
        // A timestamp that does not parse leaves serverModified empty instead of failing the whole
        // item.
        if (parsed.isValid())
            metadata.serverModified = parsed.toUTC();
    }
    return metadata;
}

} // namespace tarnwick
