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

std::optional<qint64> HTTPParsing::rangeUpperBound(const HTTPHeaders& headers)
{
    const std::optional<QString> value = header(headers, QStringLiteral("Range"));
    if (!value)
        return std::nullopt;
    QString text = value->toLower();
    text.remove(QStringLiteral("bytes="));
    const QStringList bounds = text.split(u'-', Qt::SkipEmptyParts);
    if (bounds.size() != 2)
        return std::nullopt;
    return parseDecimalInt64(bounds.at(1));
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
