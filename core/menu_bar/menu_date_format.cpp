#include "core/menu_bar/menu_date_format.h"

#include <QLocale>
#include <QRegularExpression>

namespace tarnwick {

namespace {

// Qt has no medium date style: take the locale's long form without the weekday and with a short month name.
QString mediumDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("dddd[,.]?\\s*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

QString shortTime(const QLocale& locale, const QTime& time)
{
    return locale.toString(time, QLocale::ShortFormat);
}

} // namespace

QString MenuDateFormat::mediumDateShortTime(const QDateTime& date)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), mediumDateFormat(locale)) + QStringLiteral(", ")
        + shortTime(locale, local.time());
}

QString MenuDateFormat::relativeShortDateTime(const QDateTime& date, const QDateTime& now)
{
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    const qint64 dayDifference = now.toLocalTime().date().daysTo(local.date());
    QString day;
    if (dayDifference == 0)
        day = QStringLiteral("Today");
    else if (dayDifference == -1)
        day = QStringLiteral("Yesterday");
    else if (dayDifference == 1)
        day = QStringLiteral("Tomorrow");
    else
        day = locale.toString(local.date(), QLocale::ShortFormat);
    return day + QStringLiteral(", ") + shortTime(locale, local.time());
}

} // namespace tarnwick
