#include "app/services/theme/date_formatting.h"

#include "app/services/backup_constants.h"
#include "core/platform/shared_defaults.h"

#include <QRegularExpression>

namespace tarnwick {

DateFormatter::DateFormatter(QString pattern)
    : m_pattern(std::move(pattern))
{
}

QString DateFormatter::format(const QDateTime& date) const
{
    return m_locale.toString(date.toLocalTime(), m_pattern);
}

QString dateFormatPreference()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(dateFormatKey);
    return stored.typeId() == QMetaType::QString ? stored.toString() : QStringLiteral("YMD");
}

DateFormatter makeDateFormatter(const QString& style)
{
    if (style == u"DMY")
        return DateFormatter(QStringLiteral("dd-MM-yyyy HH:mm:ss"));
    if (style == u"MDY")
        return DateFormatter(QStringLiteral("MM-dd-yyyy HH:mm:ss"));
    return DateFormatter(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QDateTime> parseFlexibleDate(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    // Full date with dashes, "T", full time with colons, optional fraction, then "Z" or an offset with or without
    // its colon (the internet form has the colon, the fixed "Z" pattern accepts it without).
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?(Z|[+-]\\d{2}:?\\d{2})$"));
    const QRegularExpressionMatch match = form.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;

    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QString fraction = match.captured(7);
    const int milliseconds = fraction.isEmpty() ? 0 : QString(fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), milliseconds);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    const QString zone = match.captured(8);
    int offsetSeconds = 0;
    if (zone != u"Z") {
        const QString digits = QString(zone).remove(u':');
        const int hours = digits.mid(1, 2).toInt();
        const int minutes = digits.mid(3, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toUTC();
}

QString formatDateString(const QString& text, const std::optional<QString>& style)
{
    const QString trimmed = text.trimmed();
    const std::optional<QDateTime> date = parseFlexibleDate(trimmed);
    if (!date)
        return trimmed;
    return makeDateFormatter(style.value_or(dateFormatPreference())).format(*date);
}

} // namespace tarnwick
