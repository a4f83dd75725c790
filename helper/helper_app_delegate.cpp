#include "helper/helper_app_delegate.h"

#include "app/services/launch/launch_mode.h"
#include "core/clock.h"
#include "core/exception_barrier.h"
#include "core/menu_bar/menu_bar_ownership.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/reports_store.h"
#include "core/scheduler/scheduler_preference_keys.h"
#include "helper/app_logger.h"
#include "helper/audit_report_schedule_evaluator.h"
#include "helper/backup_schedule_due_check.h"
#include "helper/helper_identifiers.h"
#include "helper/helper_menu_bar_controller.h"

#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace tarnwick::helper {

namespace {

// What differs between the two kinds of launch.
struct LaunchPlan {
    QString firstLine;
    QString runningLine;
    const QString& notification;
    LaunchMode::HandshakeKeys handshake;
    QString argument;
    QString failurePrefix;
    QString successLine;
};

LaunchPlan backupPlan()
{
    return { QStringLiteral("[Helper] Launching Main App for Backup..."),
        QStringLiteral(
            "[Helper] Main App is already running. Sending Darwin notification (single trigger) path=darwin."),
        HelperIdentifiers::runBackupDarwinName(), LaunchMode::schedulerKeys(), QString(LaunchMode::runBackupArgument),
        QStringLiteral("[Helper] Failed to launch app: "),
        QStringLiteral("[Helper] App launched successfully path=headless.") };
}

LaunchPlan auditReportPlan()
{
    return { QStringLiteral("[Helper] Launching Main App for Audit Report..."),
        QStringLiteral("[Helper] Main App running. Sending audit Darwin notification."),
        HelperIdentifiers::runAuditReportDarwinName(), LaunchMode::auditKeys(),
        QString(LaunchMode::generateAuditReportArgument), QStringLiteral("[Helper] Failed to launch app for audit: "),
        QString() };
}

double secondsSince1970(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

} // namespace

HelperAppDelegate::Options HelperAppDelegate::Options::forThisProcess(
    QStringList arguments, QProcessEnvironment environment)
{
    Options options;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    options.applicationPath = MainAppLauncher::defaultApplicationPath();
    return options;
}

HelperAppDelegate::HelperAppDelegate(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_launcher(m_options.applicationPath, m_options.environment)
{
}

HelperAppDelegate::~HelperAppDelegate() = default;

bool HelperAppDelegate::wantsStatusWindow(const QStringList& arguments, const QProcessEnvironment& environment)
{
    return arguments.contains(QStringLiteral("--show-helper-ui"))
        || environment.value(QStringLiteral("HELPER_UI")) == QLatin1String("1");
}

SharedDefaults* HelperAppDelegate::defaults()
{
    if (!m_defaults)
        m_defaults = SharedDefaults::appGroup();
    return *m_defaults;
}

HelperMenuBarController& HelperAppDelegate::menuBarController()
{
    if (!m_menuBarController) {
        ReportsStore& reports = m_options.reportsStore ? *m_options.reportsStore : ReportsStore::shared();
        m_menuBarController
            = std::make_unique<HelperMenuBarController>(HelperIdentifiers::resolveMainAppBundleIdentifier(),
                HelperIdentifiers::resolveAppGroupIdentifier(), reports, m_launcher);
    }
    return *m_menuBarController;
}

void HelperAppDelegate::applicationDidFinishLaunching()
{
    start();
}

void HelperAppDelegate::start()
{
    if (wantsStatusWindow(m_options.arguments, m_options.environment))
        showStatusWindow();

    if (!m_schedulerPrefsObserverRegistered) {
        m_schedulerPrefsObserverRegistered = true;
        CrossProcessNotifier::shared().observe(HelperIdentifiers::schedulerPrefsChangedDarwinName(), this, [this] {
            AppLogger::log(QStringLiteral("[Helper] Scheduler prefs changed (Darwin); re-checking."), AppLogger::info);
            scheduleCheck();
        });
    }

    startScheduleTimer();

    QMetaObject::invokeMethod(
        this,
        [this] {
            ExceptionBarrier::run(
                u"[Helper]", u"Status item set-up",
                [this] {
                    menuBarController().registerObservers();
                    menuBarController().refreshStatusItem();
                },
                &AppLogger::logError);
        },
        Qt::QueuedConnection);
}

void HelperAppDelegate::showStatusWindow()
{
    // The delegate keeps no hold on it; closing it deletes it and leaves the helper running.
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Tarnwick Helper"));
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(QStringLiteral("Helper App UI - Running"), window));
    window->resize(400, 200);
    if (const QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    window->show();
    window->raise();
    window->activateWindow();
}

void HelperAppDelegate::startScheduleTimer()
{
    delete m_timer;
    m_timer = new QTimer(this);
    m_timer->setInterval(scheduleInterval);
    connect(m_timer, &QTimer::timeout, this, [this] {
        ExceptionBarrier::run(
            u"[Helper]", u"Schedule check", [this] { scheduleCheck(); }, &AppLogger::logError);
    });
    m_timer->start();
    scheduleCheck();
}

void HelperAppDelegate::refreshStatusItemLater()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            ExceptionBarrier::run(
                u"[Helper]", u"Status item refresh", [this] { menuBarController().refreshStatusItem(); },
                &AppLogger::logError);
        },
        Qt::QueuedConnection);
}

void HelperAppDelegate::scheduleCheck()
{
    // Whatever the check decides, the status item follows the preferences it reads.
    refreshStatusItemLater();

    SharedDefaults* preferences = defaults();
    if (!preferences) {
        AppLogger::log(QStringLiteral("[Helper] Error: Could not load shared UserDefaults."), AppLogger::error);
        return;
    }
    const QString mode = MenuBarOwnership::schedulerMode(*preferences);
    if (mode == SchedulerPreferenceKeys::defaultMode)
        return;

    const QDateTime now = Clock::shared().now();
    const QTimeZone zone = m_options.timeZone();
    // Both are asked every time, so that the due-check's own lines appear even without folders.
    const bool hasBackups = BackupScheduleDueCheck::hasBackupFolders(*preferences);
    const bool backupDue = BackupScheduleDueCheck::isBackupDue(mode, *preferences, now, zone);
    if (backupDue && hasBackups) {
        AppLogger::log(QStringLiteral("[Helper] scheduleCheck mode=") + mode
                + QStringLiteral(" decision=runBackup hasBackups=true"),
            AppLogger::info);
        launchMainAppForBackup();
        return;
    }
    if (backupDue) {
        AppLogger::log(QStringLiteral("[Helper] scheduleCheck mode=") + mode
                + QStringLiteral(" decision=skip hasBackups=false reason=noBackups"),
            AppLogger::info);
        return;
    }

    if (isAuditScheduleEnabled(*preferences)) {
        if (shouldResumeAuditReport(*preferences, [this] { return m_launcher.isRunning(); })) {
            launchMainAppForAuditReport();
            return;
        }
        // The application checks again with its own catch-up rule; asking with another would start it for an audit
        // it then finds not due, once a minute until the slot.
        if (AuditReportScheduleEvaluator::isDue(
                now, *preferences, AuditReportScheduleEvaluator::applicationCatchUp, zone, m_options.auditSchedule)) {
            launchMainAppForAuditReport();
            return;
        }
    }
    AppLogger::log(QStringLiteral("[Helper] scheduleCheck mode=") + mode + QStringLiteral(" decision=skip hasBackups=")
            + (hasBackups ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" reason=notDue"),
        AppLogger::info);
}

void HelperAppDelegate::launchMainAppForBackup()
{
    launchMainApp(LaunchKind::backup);
}

void HelperAppDelegate::launchMainAppForAuditReport()
{
    launchMainApp(LaunchKind::auditReport);
}

void HelperAppDelegate::launchMainApp(LaunchKind kind)
{
    const LaunchPlan plan = kind == LaunchKind::backup ? backupPlan() : auditReportPlan();
    AppLogger::log(plan.firstLine, AppLogger::info);

    // The last run is the application's to record, when it really starts the backup: a request it cannot take (its
    // lock is busy, or it did not start) is asked for again at the next check instead of being lost.
    if (m_launcher.isRunning()) {
        AppLogger::log(plan.runningLine, AppLogger::info);
        CrossProcessNotifier::shared().post(plan.notification);
        return;
    }

    // The handshake is on disk before the application starts, so that its start-up finds it.
    if (SharedDefaults* fresh = SharedDefaults::appGroup()) {
        fresh->apply({ { QString(plan.handshake.launchingHeadless), true },
            { QString(plan.handshake.launchingHeadlessAt), secondsSince1970(Clock::shared().now()) },
            { QString(plan.handshake.coldLaunchPending), true } });
        fresh->synchronize();
    }

    if (const std::optional<QString> error = m_launcher.open({ plan.argument }, true)) {
        AppLogger::log(plan.failurePrefix + *error, AppLogger::error);
        if (SharedDefaults* fresh = SharedDefaults::appGroup()) {
            fresh->apply({ { QString(plan.handshake.coldLaunchPending), false },
                { QString(plan.handshake.launchingHeadless), false },
                { QString(plan.handshake.launchingHeadlessAt), qint64(0) } });
        }
        return;
    }
    if (!plan.successLine.isEmpty())
        AppLogger::log(plan.successLine, AppLogger::info);
}

} // namespace tarnwick::helper
