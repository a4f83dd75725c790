/*
 * Mirrors the stored audit report schedule into properties for the settings screen and writes each
 * user edit straight back. The constructor copies the stored switch, frequency, weekday, hour and
 * minute, then observes the settings-changed notification, so any later post of it copies them all
 * again. Each setter for a stored value writes it to the settings, emits changed and posts that
 * notification. The host supplies whether backups run on a schedule and the date style. The next
 * run is computed from the stored settings with the injected clock and time zone.
 */
#include "app/reports/audit_schedule_controls_model.h"

#include "app/audit/settings/audit_report_settings.h"
#include "app/services/theme/date_formatting.h"
#include "core/clock.h"
#include "core/platform/notification_center.h"
#include "core/scheduler/audit_report_schedule.h"

#include <QLocale>

namespace tarnwick {

// Both functions read the shared clock and the system time zone on every call, not once here, so a
// later change of zone is seen.
AuditScheduleControlsModel::Services AuditScheduleControlsModel::Services::live()
{
    return { [] { return Clock::shared().now(); }, [] { return QTimeZone::systemTimeZone(); } };
}

AuditScheduleControlsModel::AuditScheduleControlsModel(QObject* parent)
    : AuditScheduleControlsModel(Services::live(), parent)
{
}

AuditScheduleControlsModel::AuditScheduleControlsModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Loaded before observing, so every property holds the stored value from the start rather than
    // the member defaults.
    loadAuditReportSettings();
    // A post from anywhere, this model's own announce included, makes it read every stored value
    // again and emit changed.
    NotificationCenter::defaultCenter().observe(AuditReportSettings::settingsChangedNotification, this,
        [this](const QVariantMap&) { loadAuditReportSettings(); });
}

void AuditScheduleControlsModel::loadAuditReportSettings()
{
    m_isEnabled = AuditReportSettings::isEnabled();
    m_frequency = AuditReportSettings::frequency();
    m_weekday = AuditReportSettings::weekday();
    m_hour = AuditReportSettings::hour();
    m_minute = AuditReportSettings::minute();
    Q_EMIT changed();
}

QString AuditScheduleControlsModel::preferredDateFormat()
{
    return dateFormatPreference();
}

void AuditScheduleControlsModel::announce()
{
    NotificationCenter::defaultCenter().post(AuditReportSettings::settingsChangedNotification);
}

QVariantList AuditScheduleControlsModel::frequencyOptions() const
{
    QVariantList options;
    // The tag is the raw value that setFrequencyRawValue accepts back, so a picker can hand its
    // selected tag straight to the frequency property.
    for (const BackupAuditReportFrequency& frequency : BackupAuditReportFrequency::allCases())
        options.append(QVariantMap {
            { QStringLiteral("tag"), frequency.rawValue() }, { QStringLiteral("title"), frequency.label() } });
    return options;
}

QVariantList AuditScheduleControlsModel::weekdayOptions() const
{
    // Tag 1 is Sunday in every language; Qt counts Monday as 1 and Sunday as 7.
    QVariantList options;
    // A default-constructed QLocale is the application's default locale, so the day titles follow
    // it.
    const QLocale locale;
    // Worked mapping: tag 1 asks Qt for day 7 (Sunday), tag 2 for day 1 (Monday), tag 7 for day 6
    // (Saturday).
    for (int weekday = 1; weekday <= 7; ++weekday)
        options.append(QVariantMap { { QStringLiteral("tag"), weekday },
            { QStringLiteral("title"), locale.standaloneDayName(weekday == 1 ? 7 : weekday - 1) } });
    return options;
}

void AuditScheduleControlsModel::setFrequencyRawValue(const QString& rawValue)
{
    // A raw value that fromRawValue does not recognise is ignored: nothing is stored, emitted or
    // announced.
    if (const std::optional<BackupAuditReportFrequency> frequency = BackupAuditReportFrequency::fromRawValue(rawValue))
        setFrequency(*frequency);
}

void AuditScheduleControlsModel::setFrequency(BackupAuditReportFrequency frequency)
{
    // There is no equality check here: setting the current frequency still writes it, emits
    // changed and announces.
    m_frequency = frequency;
    AuditReportSettings::setFrequency(frequency);
    Q_EMIT changed();
    announce();
}

void AuditScheduleControlsModel::setWeekday(int weekday)
{
    // The weekday is the picker's tag (1 is Sunday), stored as given with no conversion to Qt's
    // numbering.
    m_weekday = weekday;
    AuditReportSettings::setWeekday(weekday);
    Q_EMIT changed();
    announce();
}

void AuditScheduleControlsModel::setBackupSchedulerActive(bool active)
{
    // Only a real change emits, because this value comes from the host and is not stored in the
    // settings.
    if (active == m_isBackupSchedulerActive)
        return;
    m_isBackupSchedulerActive = active;
    Q_EMIT changed();
}

void AuditScheduleControlsModel::setDateFormatKey(const QString& key)
{
    if (key == m_dateFormatKey)
        return;
    m_dateFormatKey = key;
    Q_EMIT changed();
}

bool AuditScheduleControlsModel::isAuditScheduleActive() const
{
    // The Enable switch is read from the settings on every call rather than from m_isEnabled, so
    // it holds even before the notification has reloaded the model.
    return m_isBackupSchedulerActive && m_frequency != BackupAuditReportFrequency::none
        && AuditReportSettings::isEnabled();
}

bool AuditScheduleControlsModel::isTimeEditable() const
{
    // Unlike isAuditScheduleActive, the time stays editable while the Enable switch is off.
    return m_isBackupSchedulerActive && m_frequency != BackupAuditReportFrequency::none;
}

// It reads the stored defaults, not this model's fields. These agree because every setter writes
// the settings before it emits changed.
std::optional<QDateTime> AuditScheduleControlsModel::nextRunDate() const
{
    // The run after now that the helper's due check will start, never the past slot it compares with.
    return AuditReportSchedule::nextRunDate(m_services.now(), AuditReportSettings::defaults(), m_services.timeZone());
}

QString AuditScheduleControlsModel::nextRunText() const
{
    // The same dash stands for the frequency none and for a schedule that names no next run.
    static const QString none = QStringLiteral("—");
    if (m_frequency == BackupAuditReportFrequency::none)
        return none;
    const std::optional<QDateTime> next = nextRunDate();
    return next ? makeDateFormatter(m_dateFormatKey).format(*next) : none;
}

void AuditScheduleControlsModel::storeHour(int hour)
{
    m_hour = hour;
    AuditReportSettings::setHour(hour);
    Q_EMIT changed();
    announce();
}

void AuditScheduleControlsModel::storeMinute(int minute)
{
    m_minute = minute;
    AuditReportSettings::setMinute(minute);
    Q_EMIT changed();
    announce();
}

void AuditScheduleControlsModel::incrementHour()
{
    if (isTimeEditable())
        storeHour((m_hour + 1) % 24);
}

void AuditScheduleControlsModel::decrementHour()
{
    if (isTimeEditable())
        storeHour((m_hour + 23) % 24);
}

void AuditScheduleControlsModel::incrementMinute()
{
    if (!isTimeEditable())
        return;
    // Cycles through the quarter hours 0, 15, 30, 45. Any other minute, for example 7 read from
    // the settings, jumps to 0.
    switch (m_minute) {
    case 0:
        return storeMinute(15);
    case 15:
        return storeMinute(30);
    case 30:
        return storeMinute(45);
    default:
        return storeMinute(0);
    }
}

void AuditScheduleControlsModel::decrementMinute()
{
    if (!isTimeEditable())
        return;
    // Steps back through the quarters: 0 goes to 45. An off-grid minute such as 7 goes to 30, the
    // same as 45 does.
    switch (m_minute) {
    case 0:
        return storeMinute(45);
    case 15:
        return storeMinute(0);
    case 30:
        return storeMinute(15);
    default:
        return storeMinute(30);
    }
}

} // namespace tarnwick
