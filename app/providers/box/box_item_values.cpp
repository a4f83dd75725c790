/*
 * Turns Box's JSON entries into ProviderItem, FileRevision and FileMetadata values. Ids and sizes
 * are accepted both as text and as numbers. wholePart truncates a finite number that fits in
 * qint64. idText writes a numeric id back as decimal text. revisionTime gives every revision time
 * the same UTC form. Each function checks its own required members and returns nothing when one is
 * missing or has the wrong type; optional members that are absent or mistyped become empty fields
 * instead.
 */
#include "app/providers/box/box_item_values.h"

#include "core/decimal_integer.h"
#include "core/uploads/internet_date_time.h"

#include <cmath>

namespace tarnwick {

namespace {

// Text, null and missing values give nothing here; only entrySize also accepts text sizes.
std::optional<qint64> wholePart(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound keeps the cast within qint64, whose maximum is about 9.22e18. For example, 1234.9
    // gives 1234 and -0.5 gives 0.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(number));
}

std::optional<QString> idText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Whole numbers below 9e15 are exact in a double, so 12345.0 is written "12345". Any other
    // number is written in the shortest 'g' form, which may hold a fraction or an exponent.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15)
        return QString::number(static_cast<qint64>(number));
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

} // namespace

std::optional<ProviderItem> BoxItemValues::providerItem(const QJsonObject& entry)
{
    const std::optional<QString> id = idText(entry.value(QStringLiteral("id")));
    const QJsonValue name = entry.value(QStringLiteral("name"));
    const QJsonValue type = entry.value(QStringLiteral("type"));
    // An entry missing any of the three is dropped. Any type text other than "folder" counts as a
    // file.
    if (!id || !name.isString() || !type.isString())
        return std::nullopt;
    const bool isFolder = type.toString() == QLatin1String("folder");
    return ProviderItem { *id, name.toString(), isFolder, entrySize(isFolder, entry) };
}

std::optional<qint64> BoxItemValues::entrySize(bool isFolder, const QJsonObject& entry)
{
    if (isFolder)
        return std::nullopt;
    const QJsonValue size = entry.value(QStringLiteral("size"));
    // A text size goes to parseDecimalInt64 instead of being read as a number.
    if (size.isString())
        return parseDecimalInt64(size.toString());
    return wholePart(size);
}

std::optional<FileRevision> BoxItemValues::parseVersionEntry(const QJsonObject& entry)
{
    const QJsonValue id = entry.value(QStringLiteral("id"));
    const QJsonValue modified = entry.value(QStringLiteral("modified_at"));
    // Unlike providerItem, a version id must be text, so a numeric id drops the entry.
    if (!id.isString() || !modified.isString())
        return std::nullopt;
    const QJsonValue name = entry.value(QStringLiteral("name"));
    return FileRevision { id.toString(), revisionTime(modified.toString()),
        wholePart(entry.value(QStringLiteral("size"))),
        name.isString() ? std::optional(name.toString()) : std::nullopt };
}

std::optional<FileRevision> BoxItemValues::currentVersion(const QJsonObject& file)
{
    // A missing "file_version" gives an empty object and an undefined id, so idText answers
    // nothing. An empty id text is refused as well.
    const std::optional<QString> id
        = idText(file.value(QStringLiteral("file_version")).toObject().value(QStringLiteral("id")));
    if (!id || id->isEmpty())
        return std::nullopt;
    const QJsonValue modified = file.value(QStringLiteral("modified_at"));
    const QJsonValue name = file.value(QStringLiteral("name"));
    // The modification time is optional here, unlike in parseVersionEntry.
    return FileRevision { *id, modified.isString() ? std::optional(revisionTime(modified.toString())) : std::nullopt,
        wholePart(file.value(QStringLiteral("size"))),
        name.isString() ? std::optional(name.toString()) : std::nullopt };
}

QString BoxItemValues::revisionTime(const QString& boxTime)
{
    // Offsets are honoured, so 10:00:00-07:00 becomes 17:00:00.000Z.
    const QDateTime parsed = QDateTime::fromString(boxTime, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return boxTime;
    // "zzz" always writes three digits, so equal-length texts compare in time order.
    return parsed.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

std::optional<FileMetadata> BoxItemValues::metadata(const QJsonObject& item)
{
    const QJsonValue id = item.value(QStringLiteral("id"));
    const QJsonValue name = item.value(QStringLiteral("name"));
    if (!id.isString() || !name.isString())
        return std::nullopt;
    const QJsonValue type = item.value(QStringLiteral("type"));
    const QJsonValue modified = item.value(QStringLiteral("modified_at"));
    FileMetadata metadata;
    metadata.id = id.toString();
    metadata.name = name.toString();
    // A missing or non-text type counts as not a folder.
    metadata.isFolder = type.isString() && type.toString() == QLatin1String("folder");
    metadata.size = wholePart(item.value(QStringLiteral("size")));
    // This uses InternetDateTime::parse rather than revisionTime, so metadata holds a parsed time,
    // not text.
    metadata.modifiedTime = modified.isString() ? InternetDateTime::parse(modified.toString()) : std::nullopt;
    // mimeType receives Box's "type" text exactly as given.
    metadata.mimeType = type.isString() ? std::optional(type.toString()) : std::nullopt;
    return metadata;
}

} // namespace tarnwick
