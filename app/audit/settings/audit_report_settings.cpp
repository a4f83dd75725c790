#include "app/audit/settings/audit_report_settings.h"

#include "app/services/backup_constants.h"
#include "core/clock.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/audit_report_preference_keys.h"
#include "core/scheduler/audit_report_schedule.h"

#include <QCoreApplication>
#include <QThread>

namespace tarnwick {

namespace {

using Keys = AuditReportPreferenceKeys;

std::optional<QString> optionalString(const QString& key)
{
    const QVariant stored = AuditReportSettings::defaults().value(key);
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return stored.toString();
}

void setOptional(const QString& key, const QVariant& value)
{
    if (value.isValid())
        AuditReportSettings::defaults().setValue(key, value);
    else
        AuditReportSettings::defaults().remove(key);
}

std::optional<qint64> optionalInteger(const QString& key)
{
    SharedDefaults& store = AuditReportSettings::defaults();
    if (!store.contains(key))
        return std::nullopt;
    return store.integerValue(key);
}

std::optional<QDateTime> optionalDate(const QString& key)
{
    const QDateTime stored = AuditReportSettings::defaults().date(key);
    return stored.isValid() ? std::optional(stored) : std::nullopt;
}

} // namespace

SharedDefaults& AuditReportSettings::defaults()
{
    return BackupConstants::sharedDefaults();
}

bool AuditReportSettings::isEnabled()
{
    return defaults().boolValue(Keys::enabled);
}

void AuditReportSettings::setEnabled(bool enabled)
{
    defaults().setValue(Keys::enabled, enabled);
}

BackupAuditReportFrequency AuditReportSettings::frequency()
{
    return BackupAuditReportFrequency::stored(defaults());
}

void AuditReportSettings::setFrequency(BackupAuditReportFrequency frequency)
{
    defaults().setValue(Keys::frequency, frequency.rawValue());
}

int AuditReportSettings::weekday()
{
    return AuditReportSchedule::weekday(defaults());
}

void AuditReportSettings::setWeekday(int weekday)
{
    defaults().setValue(Keys::weekday, weekday);
}

int AuditReportSettings::hour()
{
    return AuditReportSchedule::hour(defaults());
}

void AuditReportSettings::setHour(int hour)
{
    defaults().setValue(Keys::hour, hour);
}

int AuditReportSettings::minute()
{
    return AuditReportSchedule::minute(defaults());
}

void AuditReportSettings::setMinute(int minute)
{
    defaults().setValue(Keys::minute, minute);
}

std::optional<QDateTime> AuditReportSettings::lastRunAt()
{
    return AuditReportSchedule::lastRunAt(defaults());
}

void AuditReportSettings::setLastRunAt(const std::optional<QDateTime>& date)
{
    setOptional(Keys::lastRunAt, date ? QVariant(*date) : QVariant());
}

std::optional<QString> AuditReportSettings::lastDeferredReason()
{
    return optionalString(Keys::lastDeferredReason);
}

void AuditReportSettings::setLastDeferredReason(const std::optional<QString>& reason)
{
    setOptional(Keys::lastDeferredReason, reason ? QVariant(*reason) : QVariant());
}

bool AuditReportSettings::generationInProgress()
{
    return defaults().boolValue(Keys::generationInProgress);
}

void AuditReportSettings::markGenerationInProgress()
{
    defaults().setValue(Keys::generationInProgress, true);
}

std::optional<QString> AuditReportSettings::generationPhase()
{
    return optionalString(Keys::generationPhase);
}

void AuditReportSettings::setGenerationPhase(const std::optional<QString>& phase)
{
    setOptional(Keys::generationPhase, phase ? QVariant(*phase) : QVariant());
}

std::optional<qint64> AuditReportSettings::generationRevisionDone()
{
    return optionalInteger(Keys::generationRevisionDone);
}

std::optional<qint64> AuditReportSettings::generationRevisionTotal()
{
    return optionalInteger(Keys::generationRevisionTotal);
}

std::optional<QDateTime> AuditReportSettings::generationLastProgressAt()
{
    return optionalDate(Keys::generationLastProgressAt);
}

void AuditReportSettings::setGenerationLastProgressAt(const std::optional<QDateTime>& date)
{
    setOptional(Keys::generationLastProgressAt, date ? QVariant(*date) : QVariant());
}

void AuditReportSettings::recordRevisionProgress(qint64 done, qint64 total, const std::optional<QDateTime>& at)
{
    QVariantMap values { { Keys::generationRevisionDone, done }, { Keys::generationRevisionTotal, total } };
    const std::optional<qint64> stored = generationRevisionDone();
    if (!stored || *stored != done)
        values.insert(Keys::generationLastProgressAt, at.value_or(Clock::shared().now()));
    defaults().apply(values, { Keys::generationPhase });
}

void AuditReportSettings::clearRevisionProgress()
{
    defaults().apply({}, { Keys::generationRevisionDone, Keys::generationRevisionTotal });
}

void AuditReportSettings::clearGenerationState()
{
    defaults().apply({ { Keys::generationInProgress, false } },
        { Keys::generationPhase, Keys::generationLastProgressAt, Keys::generationRevisionDone,
            Keys::generationRevisionTotal });
}

void AuditReportSettings::postGenerationChanged()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread()) {
        NotificationCenter::defaultCenter().post(generationChangedNotification);
        return;
    }
    QMetaObject::invokeMethod(
        application, [] { NotificationCenter::defaultCenter().post(generationChangedNotification); },
        Qt::QueuedConnection);
}

bool AuditReportSettings::isLaunchingHeadless()
{
    return defaults().boolValue(Keys::launchingHeadless);
}

void AuditReportSettings::setLaunchingHeadless(bool launching)
{
    defaults().setValue(Keys::launchingHeadless, launching);
}

} // namespace tarnwick
