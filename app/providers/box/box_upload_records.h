#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick {

// One uploaded part of a file as the commit lists it.
struct BoxCommitPart {
    QString partID;
    qint64 offset = 0;
    qint64 size = 0;
    // The part's SHA-1 as Box gives it in the part upload's answer and its part listing: 40 hexadecimal digits. The
    // commit hands it back unchanged.
    QString sha1;

    bool operator==(const BoxCommitPart&) const = default;
};

// An integer Box may send as a JSON number or as a JSON string.
struct FlexibleInt {
    qint64 value = 0;

    // A whole number in range; a string holding a decimal integer (optional sign, digits only); a number with a
    // fraction, truncated toward zero. Anything else throws DecodingError "Expected Int, Int64, String or Double".
    static FlexibleInt decode(const QJsonValue& value, const QString& codingPath);
};

// One element of a part listing's "entries": its fields may sit on the entry or in its nested "part" object.
struct BoxListPartEntryPart {
    std::optional<QString> partID;
    std::optional<FlexibleInt> offset;
    std::optional<FlexibleInt> size;
    // As Box lists it: 40 hexadecimal digits.
    std::optional<QString> sha1;
};

struct BoxListPartEntry {
    BoxListPartEntryPart own;
    std::optional<BoxListPartEntryPart> part;

    // The part this entry describes: each field from the entry itself, else from its "part"; nothing when a field is
    // missing or the sha1 is not 40 characters long.
    std::optional<BoxCommitPart> commitPart() const;
};

// One page of a part listing. "limit", "offset" and "total_count" are read (and must decode) but not used.
struct BoxListPartsResponse {
    QList<BoxListPartEntry> entries;
    std::optional<FlexibleInt> limit;
    std::optional<FlexibleInt> offset;
    std::optional<FlexibleInt> totalCount;

    // Unknown keys are ignored, null counts as absent, a value of the wrong type fails the whole page; throws
    // DecodingError.
    static BoxListPartsResponse decode(const QByteArray& json);
};

// The JSON of the upload-session requests.
class BoxUploadRecords {
public:
    BoxUploadRecords() = delete;

    // {"parts": [{"part_id", "offset", "size", "sha1"}…]}, compact.
    static QByteArray commitBody(const QList<BoxCommitPart>& parts);
    // Whether two SHA-1 texts in hexadecimal name the same digest (Box writes lower case; either case is read).
    static bool sameHexDigest(const QString& a, const QString& b);
};

} // namespace tarnwick
