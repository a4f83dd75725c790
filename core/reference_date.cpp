#include "core/reference_date.h"

#include "core/integer_range.h"

#include <QTimeZone>

namespace tarnwick {

namespace {
constexpr qint64 referenceDateMSecsSinceEpoch = Q_INT64_C(978307200000);
}

QDateTime ReferenceDate::referenceDate()
{
    return QDateTime::fromMSecsSinceEpoch(referenceDateMSecsSinceEpoch, QTimeZone::utc());
}

double ReferenceDate::secondsSinceReferenceDate(const QDateTime& date)
{
    return static_cast<double>(date.toMSecsSinceEpoch() - referenceDateMSecsSinceEpoch) / 1000.0;
}

std::optional<QDateTime> ReferenceDate::fromSecondsSinceReferenceDate(double seconds)
{
    const std::optional<qint64> msecs = IntegerRange::rounded<qint64>(seconds * 1000.0);
    if (!msecs)
        return std::nullopt;
    const QDateTime date
        = QDateTime::fromMSecsSinceEpoch(referenceDateMSecsSinceEpoch, QTimeZone::utc()).addMSecs(*msecs);
    if (!date.isValid() || date.date().year() < 1 || date.date().year() > 9999)
        return std::nullopt;
    return date;
}

QDateTime ReferenceDate::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

} // namespace tarnwick
