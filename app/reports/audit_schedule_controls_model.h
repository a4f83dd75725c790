#pragma once

#include "core/scheduler/backup_audit_report_frequency.h"

#include <QDateTime>
#include <QObject>
#include <QTimeZone>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace tarnwick {

// When audit reports run on their own: a frequency, a weekday and a time of day in quarter hours, each edit stored at
// once and announced, and the next scheduled run. Audit reports run on their own only while backups run on a
// schedule; the host says whether they do. Main thread.
class AuditScheduleControlsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The raw value of the frequency ("none", "weekly", "biweekly", "monthly").
    Q_PROPERTY(QString frequency READ frequencyRawValue WRITE setFrequencyRawValue NOTIFY changed)
    // {tag, title} pairs for the pickers.
    Q_PROPERTY(QVariantList frequencyOptions READ frequencyOptions CONSTANT)
    Q_PROPERTY(QVariantList weekdayOptions READ weekdayOptions CONSTANT)
    Q_PROPERTY(int weekday READ weekday WRITE setWeekday NOTIFY changed)
    Q_PROPERTY(int hour READ hour NOTIFY changed)
    Q_PROPERTY(int minute READ minute NOTIFY changed)
    Q_PROPERTY(QString hourText READ hourText NOTIFY changed)
    Q_PROPERTY(QString minuteText READ minuteText NOTIFY changed)
    // The stored audit Enable switch, as last read.
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY changed)
    Q_PROPERTY(bool isBackupSchedulerActive READ isBackupSchedulerActive WRITE setBackupSchedulerActive NOTIFY changed)
    // The date style of "Next Scheduled:"; empty hides that line.
    Q_PROPERTY(QString dateFormatKey READ dateFormatKey WRITE setDateFormatKey NOTIFY changed)
    Q_PROPERTY(bool isAuditScheduleActive READ isAuditScheduleActive NOTIFY changed)
    Q_PROPERTY(bool isTimeEditable READ isTimeEditable NOTIFY changed)
    Q_PROPERTY(bool showsNextRun READ showsNextRun NOTIFY changed)
    Q_PROPERTY(QString nextRunText READ nextRunText NOTIFY changed)
public:
    struct Services {
        std::function<QDateTime()> now;
        std::function<QTimeZone()> timeZone;
        static Services live();
    };

    explicit AuditScheduleControlsModel(QObject* parent = nullptr);
    AuditScheduleControlsModel(Services services, QObject* parent = nullptr);

    BackupAuditReportFrequency frequency() const { return m_frequency; }
    QString frequencyRawValue() const { return m_frequency.rawValue(); }
    void setFrequencyRawValue(const QString& rawValue);
    void setFrequency(BackupAuditReportFrequency frequency);
    QVariantList frequencyOptions() const;
    QVariantList weekdayOptions() const;
    int weekday() const { return m_weekday; }
    void setWeekday(int weekday);
    int hour() const { return m_hour; }
    int minute() const { return m_minute; }
    QString hourText() const { return QString::asprintf("%02d", m_hour); }
    QString minuteText() const { return QString::asprintf("%02d", m_minute); }
    bool isEnabled() const { return m_isEnabled; }
    bool isBackupSchedulerActive() const { return m_isBackupSchedulerActive; }
    void setBackupSchedulerActive(bool active);
    const QString& dateFormatKey() const { return m_dateFormatKey; }
    void setDateFormatKey(const QString& key);

    bool isAuditScheduleActive() const;
    bool isTimeEditable() const;
    bool showsNextRun() const { return !m_dateFormatKey.isEmpty() && isAuditScheduleActive(); }
    // The next scheduled run after now, from the stored schedule; none while that names no run.
    std::optional<QDateTime> nextRunDate() const;
    // That run in the date style, or "—" without one or with the frequency none.
    QString nextRunText() const;

    // Each steps the time when it is editable, stores it and announces the change.
    Q_INVOKABLE void incrementHour();
    Q_INVOKABLE void decrementHour();
    Q_INVOKABLE void incrementMinute();
    Q_INVOKABLE void decrementMinute();
    // Copies the stored switch, frequency, weekday, hour and minute.
    Q_INVOKABLE void loadAuditReportSettings();
    // The user's date style ("app.dateFormat", "YMD" when unset), for hosts that show the next run in it.
    Q_INVOKABLE static QString preferredDateFormat();

Q_SIGNALS:
    void changed();

private:
    void storeHour(int hour);
    void storeMinute(int minute);
    static void announce();

    Services m_services;
    BackupAuditReportFrequency m_frequency;
    int m_weekday = 1;
    int m_hour = 2;
    int m_minute = 0;
    bool m_isEnabled = false;
    bool m_isBackupSchedulerActive = false;
    QString m_dateFormatKey;
};

} // namespace tarnwick
