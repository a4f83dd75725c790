#include "core/retry/http_parsing.h"

#include "core/decimal_integer.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

namespace tarnwick {

std::optional<QString> HTTPParsing::header(const HTTPHeaders& headers, const QString& name)
{
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    }
    return std::nullopt;
}

std::optional<HTTPParsing::ByteRange> HTTPParsing::parseByteRange(QStringView value)
{
    const auto trimmed = [](QStringView text) {
        while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t'))
            text = text.mid(1);
        while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t'))
            text.chop(1);
        return text;
    };
    QStringView text = trimmed(value);
    if (text.startsWith(u"bytes=", Qt::CaseInsensitive))
        text = text.mid(6);
    const qsizetype dash = text.indexOf(u'-');
    if (dash < 0)
        return std::nullopt;
    const std::optional<qint64> first = parseDecimalInt64(trimmed(text.left(dash)));
    const std::optional<qint64> last = parseDecimalInt64(trimmed(text.mid(dash + 1)));
    if (!first || !last || *first < 0 || *first > *last)
        return std::nullopt;
    return ByteRange { *first, *last };
}

std::optional<qint64> HTTPParsing::rangeUpperBound(const HTTPHeaders& headers)
{
    const std::optional<QString> value = header(headers, QStringLiteral("Range"));
    if (!value)
        return std::nullopt;
    const std::optional<ByteRange> range = parseByteRange(*value);
    if (!range)
        return std::nullopt;
    return range->last;
}

std::optional<qint64> HTTPParsing::nextOffset(const ByteRange& range, qint64 fileSize)
{
    // last < fileSize keeps last + 1 within the 64-bit range.
    if (range.first != 0 || range.last >= fileSize)
        return std::nullopt;
    return range.last + 1;
}

QDateTime HTTPParsing::parseHTTPDate(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\\d{4}) "
        "(\\d{2}):(\\d{2}):(\\d{2}) GMT$"));
    static const QStringList months { QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
        QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"), QStringLiteral("Jul"),
        QStringLiteral("Aug"), QStringLiteral("Sep"), QStringLiteral("Oct"), QStringLiteral("Nov"),
        QStringLiteral("Dec") };
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    const QDate date(match.captured(4).toInt(), months.indexOf(match.captured(3)) + 1, match.captured(2).toInt());
    const QTime time(match.captured(5).toInt(), match.captured(6).toInt(), match.captured(7).toInt());
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, QTimeZone::utc());
}

std::optional<double> HTTPParsing::retryAfter(const HTTPHeaders& headers, const QDateTime& now)
{
    const std::optional<QString> value = header(headers, QStringLiteral("Retry-After"));
    if (!value)
        return std::nullopt;
    const QString text = value->trimmed();
    if (text.isEmpty())
        return std::nullopt;

    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (number.match(text).hasMatch())
        return text.toDouble();

    const QDateTime date = parseHTTPDate(text);
    if (!date.isValid())
        return std::nullopt;
    const qint64 msecs = now.msecsTo(date);
    return msecs > 0 ? static_cast<double>(msecs) / 1000.0 : 0.0;
}

} // namespace tarnwick
