#pragma once

#include "app/schedule/scheduler_mode.h"
#include "app/schedule/scheduler_services.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTime>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace tarnwick {

class Debouncer;
class LoginItemController;
class SharedDefaults;

// The backup schedule of the process, one model shared by the schedule screen, the backup screen's badge and the
// settings screen. It reads the "scheduler." keys once, edits them through its steppers, writes them back, and makes
// the schedule active: the scheduler helper registered as a login item (it reads the keys itself), the legacy launch
// agent removed, the helper told of the change. Count, unit, time and weekday are applied by themselves once they
// have been left alone for 0.8 seconds. Main thread.
class SchedulerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per process: SchedulerViewModel::shared()")
    // The raw value of the mode ("On-Demand", "Hourly", "Daily", "Weekly", "Custom").
    Q_PROPERTY(QString selectedMode READ selectedModeRawValue NOTIFY selectedModeChanged)
    Q_PROPERTY(QStringList modes READ modeRawValues CONSTANT)
    Q_PROPERTY(QString customMinutes READ customMinutes NOTIFY customMinutesChanged)
    Q_PROPERTY(QString customMinutesInput READ customMinutesInput NOTIFY customMinutesInputChanged)
    Q_PROPERTY(QString customUnit READ customUnit NOTIFY customUnitChanged)
    Q_PROPERTY(bool runAtLoad READ runAtLoad WRITE setRunAtLoad NOTIFY runAtLoadChanged)
    Q_PROPERTY(bool isInstalled READ isInstalled NOTIFY isInstalledChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool hasBackups READ hasBackups NOTIFY hasBackupsChanged)
    Q_PROPERTY(bool autoActionInProgress READ autoActionInProgress NOTIFY autoActionInProgressChanged)
    // The wall-clock time of Daily and Weekly runs, on no particular day: a time the clock skips or repeats today
    // is still the time stored, and only the next run's computation resolves it.
    Q_PROPERTY(QTime scheduledTime READ scheduledTime NOTIFY scheduledTimeChanged)
    Q_PROPERTY(QString hourText READ hourText NOTIFY scheduledTimeChanged)
    Q_PROPERTY(QString minuteText READ minuteText NOTIFY scheduledTimeChanged)
    Q_PROPERTY(int selectedWeekday READ selectedWeekday WRITE setSelectedWeekday NOTIFY selectedWeekdayChanged)
    // The calendar's weekday names, Sunday first: value v is named at index v - 1.
    Q_PROPERTY(QStringList weekdayNames READ weekdayNames CONSTANT)
    // Custom mode with a committed count that gives no interval: nothing is scheduled, and the screen says so with
    // this text; empty otherwise.
    Q_PROPERTY(QString customIntervalProblem READ customIntervalProblem NOTIFY customIntervalUsabilityChanged)
public:
    // A schedule as it is installed: an interval in seconds (Hourly, Custom), or a calendar of "Hour", "Minute" and
    // for Weekly "Weekday" (Daily, Weekly).
    using CalendarForm = QList<std::pair<QString, int>>;
    using InstallForm = std::variant<qint64, CalendarForm>;

    static inline const QString unusableCustomIntervalText
        = QStringLiteral("Not installed: the custom interval must be a whole number of at least 1.");
    static inline const QString helperNotRegisteredText
        = QStringLiteral("Install failed: Tarnwick Helper could not be added to autostart.");

    // The process's model, created with the live services on first use.
    static SchedulerViewModel& shared();

    // `previewMode` reads the standard preferences and leaves the login item and the preference observer alone.
    explicit SchedulerViewModel(SchedulerServices services, bool previewMode = false, QObject* parent = nullptr);
    ~SchedulerViewModel() override;

    SchedulerMode selectedMode() const { return m_selectedMode; }
    // Sets the mode only; the screen's picker applies it too (pickMode).
    void setSelectedMode(SchedulerMode mode);
    QString selectedModeRawValue() const { return rawValue(m_selectedMode); }
    QStringList modeRawValues() const;
    const QString& customMinutes() const { return m_customMinutes; }
    const QString& customMinutesInput() const { return m_customMinutesInput; }
    const QString& customUnit() const { return m_customUnit; }
    bool runAtLoad() const { return m_runAtLoad; }
    void setRunAtLoad(bool runAtLoad);
    bool isInstalled() const { return m_isInstalled; }
    const QString& statusMessage() const { return m_statusMessage; }
    bool hasBackups() const { return m_hasBackups; }
    bool autoActionInProgress() const { return m_autoActionInProgress; }
    QTime scheduledTime() const { return m_scheduledTime; }
    QString hourText() const;
    QString minuteText() const;
    int selectedWeekday() const { return m_selectedWeekday; }
    void setSelectedWeekday(int weekday);
    QStringList weekdayNames() const;
    bool isCustomIntervalUnusable() const;
    QString customIntervalProblem() const
    {
        return isCustomIntervalUnusable() ? unusableCustomIntervalText : QString();
    }

    // The picker: sets the mode, then applies it, also when it is the mode already selected.
    Q_INVOKABLE void pickMode(const QString& rawValue);

    Q_INVOKABLE void incrementCustomInterval();
    Q_INVOKABLE void decrementCustomInterval();
    Q_INVOKABLE void setCustomUnit(const QString& unit);
    Q_INVOKABLE void incrementHour();
    Q_INVOKABLE void decrementHour();
    Q_INVOKABLE void incrementMinute();
    Q_INVOKABLE void decrementMinute();

    // Writes the seven "scheduler." keys and flushes them for the helper; tells nobody.
    Q_INVOKABLE void saveSettings();
    // The run interval of the selected mode: fixed for Hourly, Daily and Weekly, the count in its unit for Custom
    // (the committed count and unit unless others are given), none for On-Demand or a count that is no whole number
    // of at least 1.
    std::optional<qint64> intervalSeconds(
        const std::optional<QString>& count = std::nullopt, const std::optional<QString>& unit = std::nullopt) const;
    // The Daily or Weekly calendar of the scheduled time.
    CalendarForm calendarForm() const;
    static QString describe(const CalendarForm& calendar);

    // Saves, tells the helper, and installs or removes the schedule of the selected mode, unless an apply is under
    // way already (then it only saves and tells).
    Q_INVOKABLE void applySchedule();
    // Reports the form as installed once the legacy launch agent is gone and the helper is registered for
    // autostart; finishes later.
    void install(const InstallForm& form);
    // Re-reads whether the helper's login item is registered and whether any folder is selected; finishes later.
    Q_INVOKABLE void refreshStatus();
    // The catch-up switch changed: saved, the helper told.
    Q_INVOKABLE void catchUpChanged();
    // Any preference of this process changed.
    void handleUserDefaultsChange();

    void applyCustomIntervalChange();
    void applyTimeChange();

    // Whether the active vault ("vault.activeVaultUID"; absent or empty means "google_drive_legacy") has a folder.
    static bool hasBackupFolders(const SharedDefaults& defaults);

Q_SIGNALS:
    void selectedModeChanged();
    void customMinutesChanged();
    void customMinutesInputChanged();
    void customUnitChanged();
    void runAtLoadChanged();
    void isInstalledChanged();
    void statusMessageChanged();
    void hasBackupsChanged();
    void autoActionInProgressChanged();
    void scheduledTimeChanged();
    void selectedWeekdayChanged();
    void customIntervalUsabilityChanged();

private:
    struct CustomBounds {
        int minimum;
        int maximum;
        int step;
    };

    void load(const SharedDefaults& defaults);
    void clampCustomCount();
    CustomBounds customBounds() const;
    // Replaces one component of the scheduled time.
    void changeTime(std::optional<int> hour, std::optional<int> minute);
    void setupCustomIntervalAutoApply();
    void setupTimeAutoApply();
    void setLoginItemEnabled(bool enabled);
    // The helper's login item, made by the first refresh or install.
    LoginItemController& loginItemController();
    void startRemoval();
    QCoro::Task<void> runRemoval();
    QCoro::Task<void> runInstall(InstallForm form);
    QCoro::Task<void> runRefresh();
    // Removes the legacy launch agent off the main thread: none when it went, else the error's text.
    QCoro::Task<std::optional<QString>> removeLegacyAgentOffMainThread(bool onlyWhenPresent);
    static QString successText(const InstallForm& form);

    void setCustomMinutes(const QString& value);
    void setCustomMinutesInput(const QString& value);
    void setIsInstalled(bool installed);
    void setStatusMessage(const QString& message);
    void setHasBackups(bool hasBackups);
    void setAutoActionInProgress(bool inProgress);
    void setScheduledTime(QTime time);

    SchedulerServices m_services;
    bool m_previewMode = false;
    SchedulerMode m_selectedMode = SchedulerMode::onDemand;
    QString m_customMinutes;
    QString m_customMinutesInput;
    QString m_customUnit;
    bool m_runAtLoad = false;
    bool m_isInstalled = false;
    QString m_statusMessage;
    bool m_hasBackups = false;
    bool m_autoActionInProgress = false;
    QTime m_scheduledTime;
    int m_selectedWeekday = 1;
    bool m_refreshQueued = false;
    std::unique_ptr<LoginItemController> m_loginItemController;
    std::unique_ptr<Debouncer> m_customIntervalAutoApply;
    std::unique_ptr<Debouncer> m_timeAutoApply;
};

} // namespace tarnwick
