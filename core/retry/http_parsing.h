#pragma once

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

namespace tarnwick {

// Response header names map to their values; names are looked up without regard to letter case.
using HTTPHeaders = QMap<QString, QString>;

// Parsers of the response headers resumable uploads need.
class HTTPParsing {
public:
    // The last byte index named by "Range" (for example "bytes=0-1023" gives 1023); the next offset is one more.
    static std::optional<qint64> rangeUpperBound(const HTTPHeaders& headers);

    // How many seconds "Retry-After" asks the client to wait: a number as given (a negative one stays negative), or
    // for an HTTP date the seconds until it (0 when it is not later than `now`). Anything else gives no value.
    static std::optional<double> retryAfter(const HTTPHeaders& headers, const QDateTime& now);

    // The fixed HTTP date form "Sun, 06 Nov 1994 08:49:37 GMT"; an invalid date for anything else.
    static QDateTime parseHTTPDate(const QString& text);

private:
    static std::optional<QString> header(const HTTPHeaders& headers, const QString& name);
};

} // namespace tarnwick
