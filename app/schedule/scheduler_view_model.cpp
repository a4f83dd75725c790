// The schedule model's data: creation from the "scheduler." keys, the steppers, saving and the run interval.

#include "app/schedule/scheduler_view_model.h"

#include "app/schedule/debouncer.h"
#include "app/services/helper/login_item_controller.h"
#include "app/services/run_environment.h"
#include "core/decimal_integer.h"
#include "core/integer_range.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/schedule_calendar.h"
#include "core/scheduler/scheduler_preference_keys.h"

#include <QLocale>
#include <QTimer>
#include <QtNumeric>

namespace tarnwick {

namespace {

using Keys = SchedulerPreferenceKeys;

// Count used when the stored one is empty, and the count restored after switching back to minutes.
const QString defaultCustomCount = QStringLiteral("30");
const QString minutesUnit = QStringLiteral("minutes");
const QString hoursUnit = QStringLiteral("hours");
// Hour and minute used when the preferences hold no whole number for them: 02:00.
constexpr int defaultHour = 2;
constexpr int defaultMinute = 0;

// An absent key gives nullopt, so the caller's default applies. A present key gives its string
// even when that string is empty, so an empty stored unit stays empty.
std::optional<QString> storedString(const SharedDefaults& defaults, const QString& key)
{
    if (!defaults.contains(key))
        return std::nullopt;
    const QString text = defaults.stringValue(key);
    return text.isNull() ? std::optional(QString()) : std::optional(text);
}

// A time of day, or none for an hour or minute off the clock.
std::optional<QTime> timeOfDay(qint64 hour, qint64 minute)
{
    // Both parts are range-checked before narrowing to int. An out-of-range part rejects the whole
    // time rather than wrapping, so 24:00 or 10:60 give none.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    return QTime(int(hour), int(minute));
}

} // namespace

SchedulerViewModel& SchedulerViewModel::shared()
{
    // Built once with live services; parentless and never deleted.
    static SchedulerViewModel* model = new SchedulerViewModel(SchedulerServices::live());
    return *model;
}

SchedulerViewModel::SchedulerViewModel(SchedulerServices services, bool previewMode, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_previewMode(previewMode || isRunningForPreviews())
{
    // Previews read the standard preferences, and neither observe changes nor refresh the status.
    load(m_previewMode ? SharedDefaults::standard() : m_services.defaults());
    // This writes the fields directly, before any debouncer exists, so correcting a stored
    // out-of-range count schedules no apply and emits no signal.
    clampCustomCount();
    if (!m_previewMode) {
        if (m_services.followsPreferenceChanges) {
            NotificationCenter::defaultCenter().observe(SharedDefaults::didChangeNotification, this,
                [this](const QVariantMap&) { handleUserDefaultsChange(); });
        }
        refreshStatus();
    }
    // Made last, so nothing done during loading triggers them; the setters check for null because
    // of this order.
    setupCustomIntervalAutoApply();
    setupTimeAutoApply();
}

SchedulerViewModel::~SchedulerViewModel() = default;

void SchedulerViewModel::load(const SharedDefaults& defaults)
{
    // A missing or unknown mode string falls back to on demand.
    m_selectedMode = schedulerMode(defaults.stringValue(Keys::mode)).value_or(SchedulerMode::onDemand);
    // Only an empty count is replaced. Non-numeric text is kept, and clamping leaves it alone.
    QString count = defaults.stringValue(Keys::customMinutes);
    if (count.isEmpty())
        count = defaultCustomCount;
    // The committed count and the edited input start out equal.
    m_customMinutes = count;
    m_customMinutesInput = count;
    m_customUnit = storedString(defaults, Keys::customUnit).value_or(minutesUnit);
    m_runAtLoad = defaults.boolValue(Keys::runAtLoad);
    // An hour or minute that is present but off the clock makes the whole time fall back to now,
    // to the minute. For example, a stored hour 25 at 14:37:12 gives 14:37, while a missing hour
    // with minute 30 gives 02:30.
    const QTime now = m_services.now().toLocalTime().time();
    m_scheduledTime = timeOfDay(defaults.wholeNumber(Keys::hour).value_or(defaultHour),
        defaults.wholeNumber(Keys::minute).value_or(defaultMinute))
                          .value_or(QTime(now.hour(), now.minute()));
    // Zero becomes 1, the schedule's Sunday. Other values saturate at int's limits rather than
    // wrap.
    const qint64 weekday = defaults.integerValue(Keys::weekday);
    m_selectedWeekday = weekday == 0 ? 1 : IntegerRange::saturated<int>(weekday);
}

SchedulerViewModel::CustomBounds SchedulerViewModel::customBounds() const
{
    // Hours run 2 to 12 in steps of 1. Any other unit, an unknown one included, runs 30 to 55
    // minutes in steps of 5.
    if (m_customUnit == hoursUnit)
        return { 2, 12, 1 };
    return { 30, 55, 5 };
}

void SchedulerViewModel::clampCustomCount()
{
    // Text that does not parse is left as typed. Only a number outside the bounds moves to the
    // nearer bound, so 70 minutes becomes 55 and 1 hour becomes 2.
    const std::optional<qint64> count = parseDecimalInt64(m_customMinutesInput);
    if (!count)
        return;
    const CustomBounds bounds = customBounds();
    if (*count < bounds.minimum)
        m_customMinutesInput = QString::number(bounds.minimum);
    else if (*count > bounds.maximum)
        m_customMinutesInput = QString::number(bounds.maximum);
    else
        return;
    // Only a clamped value is copied to the committed count; an in-range input returned above.
    m_customMinutes = m_customMinutesInput;
}

QStringList SchedulerViewModel::modeRawValues() const
{
    QStringList values;
    for (SchedulerMode mode : allSchedulerModes())
        values.append(rawValue(mode));
    return values;
}

void SchedulerViewModel::setSelectedMode(SchedulerMode mode)
{
    if (mode == m_selectedMode)
        return;
    m_selectedMode = mode;
    Q_EMIT selectedModeChanged();
    // Whether the custom interval is usable depends on the mode as well as the count.
    Q_EMIT customIntervalUsabilityChanged();
}

void SchedulerViewModel::pickMode(const QString& text)
{
    const std::optional<SchedulerMode> mode = schedulerMode(text);
    if (!mode)
        return;
    // A known mode is applied even when it was already selected. Unknown text changes and applies
    // nothing.
    setSelectedMode(*mode);
    applySchedule();
}

void SchedulerViewModel::setRunAtLoad(bool runAtLoad)
{
    if (runAtLoad == m_runAtLoad)
        return;
    m_runAtLoad = runAtLoad;
    // Unlike the weekday and time setters, this one starts no auto-apply.
    Q_EMIT runAtLoadChanged();
}

void SchedulerViewModel::setSelectedWeekday(int weekday)
{
    if (weekday == m_selectedWeekday)
        return;
    m_selectedWeekday = weekday;
    Q_EMIT selectedWeekdayChanged();
    // The weekday shares the time's debouncer, so a burst of weekday and time edits applies once.
    if (m_timeAutoApply)
        m_timeAutoApply->trigger();
}

QString SchedulerViewModel::hourText() const
{
    // Zero-padded to two digits, so hour 7 reads "07".
    return QString::asprintf("%02d", m_scheduledTime.hour());
}

QString SchedulerViewModel::minuteText() const
{
    return QString::asprintf("%02d", m_scheduledTime.minute());
}

QStringList SchedulerViewModel::weekdayNames() const
{
    // Qt counts Monday as 1 and Sunday as 7; the schedule counts Sunday as 1.
    QStringList names;
    const QLocale locale;
    for (int weekday = 1; weekday <= 7; ++weekday)
        names.append(locale.standaloneDayName(weekday == 1 ? 7 : weekday - 1, QLocale::LongFormat));
    return names;
}

bool SchedulerViewModel::isCustomIntervalUnusable() const
{
    // Only custom mode can be unusable, and only when the committed count and unit give no
    // interval.
    return m_selectedMode == SchedulerMode::custom && !intervalSeconds();
}

void SchedulerViewModel::setCustomMinutes(const QString& value)
{
    if (value == m_customMinutes)
        return;
    m_customMinutes = value;
    Q_EMIT customMinutesChanged();
    // The committed count changes the interval, so usability is announced again. Nothing is
    // triggered here.
    Q_EMIT customIntervalUsabilityChanged();
}

void SchedulerViewModel::setCustomMinutesInput(const QString& value)
{
    if (value == m_customMinutesInput)
        return;
    m_customMinutesInput = value;
    Q_EMIT customMinutesInputChanged();
    // Each edit or step restarts the quiet wait, so the input is applied only once edits pause.
    if (m_customIntervalAutoApply)
        m_customIntervalAutoApply->trigger();
}

void SchedulerViewModel::incrementCustomInterval()
{
    const CustomBounds bounds = customBounds();
    const std::optional<qint64> count = parseDecimalInt64(m_customMinutesInput);
    qint64 next = bounds.minimum;
    // Unparsable text, overflow or passing the maximum all restart at the minimum. For example, in
    // minutes 40 becomes 45 and 55 becomes 30; in hours 12 becomes 2.
    if (count && !qAddOverflow(*count, qint64(bounds.step), &next) && next <= bounds.maximum)
        setCustomMinutesInput(QString::number(next));
    else
        setCustomMinutesInput(QString::number(bounds.minimum));
}

void SchedulerViewModel::decrementCustomInterval()
{
    const CustomBounds bounds = customBounds();
    const std::optional<qint64> count = parseDecimalInt64(m_customMinutesInput);
    // Unparsable text goes to the minimum.
    if (!count) {
        setCustomMinutesInput(QString::number(bounds.minimum));
        return;
    }
    qint64 next = 0;
    // Overflow or dropping below the minimum wraps to the maximum. For example, in minutes 45
    // becomes 40, while 30 or 33 become 55; in hours 2 becomes 12.
    if (!qSubOverflow(*count, qint64(bounds.step), &next) && next >= bounds.minimum)
        setCustomMinutesInput(QString::number(next));
    else
        setCustomMinutesInput(QString::number(bounds.maximum));
}

void SchedulerViewModel::setCustomUnit(const QString& unit)
{
    if (unit == m_customUnit)
        return;
    m_customUnit = unit;
    Q_EMIT customUnitChanged();
    Q_EMIT customIntervalUsabilityChanged();
    // Resets the count to the new unit's start, 2 hours or 30 minutes, so an old count never sits
    // under the other unit's bounds.
    setCustomMinutesInput(unit == hoursUnit ? QStringLiteral("2") : defaultCustomCount);
    // The unit alone is a change for the auto-apply even when the count text stays.
    if (m_customIntervalAutoApply)
        m_customIntervalAutoApply->trigger();
}

void SchedulerViewModel::setScheduledTime(QTime time)
{
    if (time == m_scheduledTime)
        return;
    m_scheduledTime = time;
    Q_EMIT scheduledTimeChanged();
    if (m_timeAutoApply)
        m_timeAutoApply->trigger();
}

void SchedulerViewModel::changeTime(std::optional<int> hour, std::optional<int> minute)
{
    const std::optional<QTime> changed
        = timeOfDay(hour.value_or(m_scheduledTime.hour()), minute.value_or(m_scheduledTime.minute()));
    if (changed)
        setScheduledTime(*changed);
}

void SchedulerViewModel::incrementHour()
{
    // Wraps 23 to 0 and keeps the minute.
    changeTime((m_scheduledTime.hour() + 1) % 24, std::nullopt);
}

void SchedulerViewModel::decrementHour()
{
    const int hour = m_scheduledTime.hour();
    changeTime(hour == 0 ? 23 : hour - 1, std::nullopt);
}

void SchedulerViewModel::incrementMinute()
{
    // Goes to the next multiple of 5 and keeps the hour. For example, 12 becomes 15 and 15 becomes
    // 20, while 57 gives 60 and wraps to 0.
    const int next = (m_scheduledTime.minute() / 5 + 1) * 5;
    changeTime(std::nullopt, next >= 60 ? 0 : next);
}

void SchedulerViewModel::decrementMinute()
{
    const int minute = m_scheduledTime.minute();
    // A minute off the 5-step drops to its multiple, and one on the step goes back 5. For example,
    // 12 becomes 10, 10 becomes 5 and 3 becomes 0; going below 0 wraps, so 0 becomes 55.
    const int next = minute % 5 != 0 ? minute - minute % 5 : minute - 5;
    changeTime(std::nullopt, next < 0 ? 55 : next);
}

void SchedulerViewModel::saveSettings()
{
    SharedDefaults& defaults = m_services.defaults();
    const QTime time = m_scheduledTime;
    // All seven keys go in a single apply call. The committed count is saved rather than the input
    // text, and an invalid time is written as 00:00.
    defaults.apply({ { Keys::mode, rawValue(m_selectedMode) }, { Keys::customMinutes, m_customMinutes },
        { Keys::weekday, qint64(m_selectedWeekday) }, { Keys::customUnit, m_customUnit },
        { Keys::runAtLoad, m_runAtLoad }, { Keys::hour, qint64(time.isValid() ? time.hour() : 0) },
        { Keys::minute, qint64(time.isValid() ? time.minute() : 0) } });
    defaults.synchronize();
}

std::optional<qint64> SchedulerViewModel::intervalSeconds(
    const std::optional<QString>& count, const std::optional<QString>& unit) const
{
    // Fixed modes ignore count and unit, and weekly is 7 days in seconds. The given count and unit
    // replace the committed ones only in custom mode.
    switch (m_selectedMode) {
    case SchedulerMode::onDemand:
        return std::nullopt;
    case SchedulerMode::hourly:
        return Keys::secondsPerHour;
    case SchedulerMode::daily:
        return Keys::secondsPerDay;
    case SchedulerMode::weekly:
        return 7 * Keys::secondsPerDay;
    case SchedulerMode::custom:
        break;
    }
    return ScheduleCalendar::customIntervalSeconds(count.value_or(m_customMinutes), unit.value_or(m_customUnit));
}

SchedulerViewModel::CalendarForm SchedulerViewModel::calendarForm() const
{
    CalendarForm calendar;
    const QTime time = m_scheduledTime;
    // Hour and minute appear only for a valid time, and the weekday only in weekly mode. For
    // example, weekly at 02:30 on Sunday gives Hour 2, Minute 30, Weekday 1.
    if (time.isValid()) {
        calendar.append({ QStringLiteral("Hour"), time.hour() });
        calendar.append({ QStringLiteral("Minute"), time.minute() });
    }
    if (m_selectedMode == SchedulerMode::weekly)
        calendar.append({ QStringLiteral("Weekday"), m_selectedWeekday });
    return calendar;
}

QString SchedulerViewModel::describe(const CalendarForm& calendar)
{
    QStringList entries;
    for (const auto& [key, value] : calendar)
        entries.append(u'"' + key + QStringLiteral("\": ") + QString::number(value));
    // For example, that form reads ["Hour": 2, "Minute": 30, "Weekday": 1], and an empty form
    // reads [].
    return u'[' + entries.join(QStringLiteral(", ")) + u']';
}

} // namespace tarnwick
