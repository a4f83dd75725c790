#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringView>

#include <optional>

namespace tarnwick {

// Response header names map to their values; names are looked up without regard to letter case.
using HTTPHeaders = QMap<QString, QString>;

// Parsers of the response headers resumable uploads need.
class HTTPParsing {
public:
    // The bytes a server says it holds, first and last index included.
    struct ByteRange {
        qint64 first = 0;
        qint64 last = 0;
    };

    // A "Range" value "bytes=<first>-<last>" ("bytes=" in any letter case, or left out). Both ends are decimal
    // integers within 0 and the 64-bit maximum, with first <= last; blanks around them are allowed. Anything else
    // gives no value.
    static std::optional<ByteRange> parseByteRange(QStringView value);

    // The last byte index named by "Range" (for example "bytes=0-1023" gives 1023); no value when the header is
    // missing or is not a byte range as parseByteRange() reads it.
    static std::optional<qint64> rangeUpperBound(const HTTPHeaders& headers);

    // Where a resumable upload of `fileSize` bytes goes on once the server holds `range`: one past its last byte.
    // No value when the range cannot belong to this upload: it does not start at 0, or it reaches past the file.
    static std::optional<qint64> nextOffset(const ByteRange& range, qint64 fileSize);

    // How many seconds "Retry-After" asks the client to wait: a number as given (a negative one stays negative), or
    // for an HTTP date the seconds until it (0 when it is not later than `now`). Anything else gives no value.
    static std::optional<double> retryAfter(const HTTPHeaders& headers, const QDateTime& now);

    // The fixed HTTP date form "Sun, 06 Nov 1994 08:49:37 GMT"; an invalid date for anything else.
    static QDateTime parseHTTPDate(const QString& text);

    // The value of the first header named `name` in any letter case.
    static std::optional<QString> header(const HTTPHeaders& headers, const QString& name);
};

} // namespace tarnwick
