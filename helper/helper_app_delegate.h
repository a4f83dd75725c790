#pragma once

#include "helper/audit_due_check.h"
#include "helper/main_app_launcher.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimeZone>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tarnwick {
class ReportsStore;
class SharedDefaults;
} // namespace tarnwick

namespace tarnwick::helper {

class HelperMenuBarController;

// The helper program's delegate: at start, every 60 seconds and whenever the application announces a schedule change
// it decides whether a scheduled backup or audit report is due, and then signals the running application or starts
// it without a window. It never backs up or reports anything itself. Main thread.
//
// A due backup with backup folders wins; an audit report (first one to resume, then one that is due) is considered
// only when no backup is due, and only while a backup schedule is active. Between checks the helper keeps no schedule
// state: each check decides anew from the shared preferences.
class HelperAppDelegate : public QObject {
    Q_OBJECT
public:
    struct Options {
        QStringList arguments; // the program path first
        QProcessEnvironment environment;
        // The application to start; its environment is `environment`.
        QString applicationPath;
        // The user's time zone, asked at every check, so that a change of zone moves the daily and weekly slots
        // at once, as it does for the application.
        std::function<QTimeZone()> timeZone = &QTimeZone::systemTimeZone;
        AuditDueCheck auditSchedule = AuditDueCheck::shared();
        // The activity reports the menu lists; nullptr for ReportsStore::shared().
        ReportsStore* reportsStore = nullptr;

        // This process's arguments and environment, and the application beside this program.
        static Options forThisProcess(QStringList arguments, QProcessEnvironment environment);
    };

    static constexpr std::chrono::seconds scheduleInterval { 60 };

    explicit HelperAppDelegate(Options options, QObject* parent = nullptr);
    ~HelperAppDelegate() override;

    // Once the event loop runs: start().
    void applicationDidFinishLaunching();
    // The status window when asked for, the schedule-change observer, the timer with the first check, and the
    // status item on the next turn.
    void start();
    void startScheduleTimer();
    void scheduleCheck();
    void launchMainAppForBackup();
    void launchMainAppForAuditReport();

    // Created on first use and kept.
    HelperMenuBarController& menuBarController();
    // The shared preferences, opened on first use; nullptr, for good, when they could not be opened.
    SharedDefaults* defaults();

    const QTimer* timer() const { return m_timer; }
    const MainAppLauncher& launcher() const { return m_launcher; }

    // "--show-helper-ui" among the arguments, or HELPER_UI exactly "1".
    static bool wantsStatusWindow(const QStringList& arguments, const QProcessEnvironment& environment);

private:
    enum class LaunchKind { backup, auditReport };

    void launchMainApp(LaunchKind kind);
    void showStatusWindow();
    void refreshStatusItemLater();

    Options m_options;
    MainAppLauncher m_launcher;
    QTimer* m_timer = nullptr;
    std::optional<SharedDefaults*> m_defaults;
    bool m_schedulerPrefsObserverRegistered = false;
    std::unique_ptr<HelperMenuBarController> m_menuBarController;
};

} // namespace tarnwick::helper
