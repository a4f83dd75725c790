/*
 * Decodes Box's part-listing pages into BoxListPartsResponse, turns each entry into a
 * BoxCommitPart, and writes the commit's JSON body. decode checks the document shape, then reads
 * each entry's own fields and its optional nested "part" with decodeFields. commitPart later
 * merges the two, preferring the entry's own values. Numeric fields go through FlexibleInt, and
 * errors carry a coding path such as "entries[2].part.size".
 */
#include "app/providers/box/box_upload_records.h"

#include "core/decimal_integer.h"
#include "core/decoding_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tarnwick {

namespace {

// The largest double below 2^63: larger magnitudes do not fit a signed 64-bit integer.
constexpr double int64Limit = 9223372036854775808.0;

// Missing and null both mean absent; any other non-string value fails with the key's full path.
std::optional<QString> optionalString(const QJsonObject& object, const QString& key, const QString& path)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw DecodingError::typeMismatch(path + key, QStringLiteral("String"));
    return value.toString();
}

std::optional<FlexibleInt> optionalFlexible(const QJsonObject& object, const QString& key, const QString& path)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return FlexibleInt::decode(value, path + key);
}

// path is a prefix ending in a dot, such as "entries[0].", so an error names path plus key.
BoxListPartEntryPart decodeFields(const QJsonObject& object, const QString& path)
{
    BoxListPartEntryPart fields;
    fields.partID = optionalString(object, QStringLiteral("part_id"), path);
    fields.offset = optionalFlexible(object, QStringLiteral("offset"), path);
    fields.size = optionalFlexible(object, QStringLiteral("size"), path);
    fields.sha1 = optionalString(object, QStringLiteral("sha1"), path);
    return fields;
}

// The entry's own value wins; the nested value fills in only when the entry's own is absent.
template <typename T> std::optional<T> either(const std::optional<T>& own, const std::optional<T>& nested)
{
    return own ? own : nested;
}

} // namespace

FlexibleInt FlexibleInt::decode(const QJsonValue& value, const QString& codingPath)
{
    // The bounds are exclusive on both sides, so NaN, infinities and magnitudes of 2^63 and above
    // fail. trunc rounds toward zero: 12.9 gives 12 and -12.9 gives -12.
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && number > -int64Limit && number < int64Limit)
            return { static_cast<qint64>(std::trunc(number)) };
    } else if (value.isString()) {
        // A string that parseDecimalInt64 rejects falls through to the same type-mismatch error as
        // a bool or an object.
        if (const std::optional<qint64> parsed = parseDecimalInt64(value.toString()))
            return { *parsed };
    }
    throw DecodingError::typeMismatch(codingPath, QStringLiteral("Expected Int, Int64, String or Double"));
}

std::optional<BoxCommitPart> BoxListPartEntry::commitPart() const
{
    // A missing nested part acts as one with every field empty, so only the entry's own fields
    // count.
    const BoxListPartEntryPart nested = part.value_or(BoxListPartEntryPart());
    const std::optional<QString> partID = either(own.partID, nested.partID);
    const std::optional<FlexibleInt> offset = either(own.offset, nested.offset);
    const std::optional<FlexibleInt> size = either(own.size, nested.size);
    const std::optional<QString> sha1 = either(own.sha1, nested.sha1);
    // The sha1 is checked only for a length of 40, not for hex digits.
    if (!partID || !offset || !size || !sha1 || sha1->size() != 40)
        return std::nullopt;
    return BoxCommitPart { *partID, offset->value, size->value, *sha1 };
}

BoxListPartsResponse BoxListPartsResponse::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError::dataCorrupted(QStringLiteral("The given data was not valid JSON: ") + error.errorString());
    // Any root value other than an object, an array for example, fails with an empty path.
    if (!document.isObject())
        throw DecodingError::typeMismatch(QString(), QStringLiteral("Dictionary"));
    const QJsonObject object = document.object();
    const QJsonValue entries = object.value(QStringLiteral("entries"));
    // "entries" is required, and null counts the same as missing.
    if (entries.isUndefined() || entries.isNull())
        throw DecodingError::keyNotFound(QStringLiteral("entries"));
    if (!entries.isArray())
        throw DecodingError::typeMismatch(QStringLiteral("entries"), QStringLiteral("Array"));

    BoxListPartsResponse response;
    const QJsonArray list = entries.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString path = QStringLiteral("entries[%1].").arg(i);
        if (!list.at(i).isObject())
            throw DecodingError::typeMismatch(path.chopped(1), QStringLiteral("Dictionary"));
        const QJsonObject entry = list.at(i).toObject();
        BoxListPartEntry decoded;
        decoded.own = decodeFields(entry, path);
        const QJsonValue nested = entry.value(QStringLiteral("part"));
        // A nested "part" object is decoded under "entries[i].part."; a missing or null one is
        // skipped, and any other type fails the page.
        if (nested.isObject())
            decoded.part = decodeFields(nested.toObject(), path + QStringLiteral("part."));
        else if (!nested.isUndefined() && !nested.isNull())
            throw DecodingError::typeMismatch(path + QStringLiteral("part"), QStringLiteral("Dictionary"));
        response.entries.append(decoded);
    }
    // The paging counts sit at the root, so their paths are just the key.
    response.limit = optionalFlexible(object, QStringLiteral("limit"), QString());
    response.offset = optionalFlexible(object, QStringLiteral("offset"), QString());
    response.totalCount = optionalFlexible(object, QStringLiteral("total_count"), QString());
    return response;
}

QByteArray BoxUploadRecords::commitBody(const QList<BoxCommitPart>& parts)
{
    QJsonArray list;
    for (const BoxCommitPart& part : parts)
        list.append(QJsonObject { { QStringLiteral("part_id"), part.partID }, { QStringLiteral("offset"), part.offset },
            { QStringLiteral("size"), part.size }, { QStringLiteral("sha1"), part.sha1 } });
    // QJsonObject keeps its keys sorted, so each part is written as offset, part_id, sha1, size;
    // the parts keep the list's order.
    return QJsonDocument(QJsonObject { { QStringLiteral("parts"), list } }).toJson(QJsonDocument::Compact);
}

bool BoxUploadRecords::sameHexDigest(const QString& a, const QString& b)
{
    // An a of any length other than 40 never matches, whatever b is.
    return a.size() == 40 && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace tarnwick
