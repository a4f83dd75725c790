#include "core/reference_date.h"

#include <QTimeZone>

#include <cmath>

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

QDateTime ReferenceDate::fromSecondsSinceReferenceDate(double seconds)
{
    const auto msecs = static_cast<qint64>(std::llround(seconds * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(referenceDateMSecsSinceEpoch + msecs, QTimeZone::utc());
}

QDateTime ReferenceDate::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

} // namespace tarnwick
