#include "app/providers/google_drive/drive_values.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

struct ParsedTime {
    QDateTime utc;
    bool hadFraction = false;
};

// Date, "T" (or, relaxed, a space), time, optional fraction, then "Z" or an offset: "+hh:mm" in the
// internet form, "+hhmm" in the relaxed one.
std::optional<ParsedTime> parseTime(const QString& text, bool relaxed)
{
    static const QRegularExpression internet(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})[Tt](\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?(?:([Zz])|([+-])(\\d{2}):(\\d{2}))$"));
    static const QRegularExpression loose(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})[T ](\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{3}))?(?:(Z)|([+-])(\\d{2})(\\d{2}))$"));
    const QRegularExpressionMatch match = (relaxed ? loose : internet).match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) { return match.captured(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    const QString fraction = match.captured(7);
    int milliseconds = 0;
    if (!fraction.isEmpty())
        milliseconds = QString(fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(number(4), number(5), number(6), milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (match.captured(8).isEmpty()) {
        offsetSeconds = (number(10) * 60 + number(11)) * 60;
        if (match.captured(9) == u"-")
            offsetSeconds = -offsetSeconds;
    }
    QDateTime local(date, time, QTimeZone(offsetSeconds));
    return ParsedTime { local.toUTC(), !fraction.isEmpty() };
}

} // namespace

std::optional<qint64> DriveValues::int64(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = std::trunc(value.toDouble());
        // 2^63 is the first double past the range.
        if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (!value.isString())
        return std::nullopt;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?\\d+$"));
    const QString text = value.toString();
    if (!decimal.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 parsed = text.startsWith(u'+') ? text.mid(1).toLongLong(&ok) : text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return parsed;
}

std::optional<QDateTime> DriveValues::parseDriveDate(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const std::optional<ParsedTime> parsed = parseTime(*text, false);
    if (!parsed)
        return std::nullopt;
    return parsed->utc;
}

std::optional<QString> DriveValues::normalizedTimestamp(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (const std::optional<ParsedTime> internet = parseTime(trimmed, false)) {
        return internet->utc.toString(internet->hadFraction ? QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")
                                                            : QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    }
    if (const std::optional<ParsedTime> relaxed = parseTime(trimmed, true))
        return relaxed->utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
    return trimmed;
}

} // namespace tarnwick
