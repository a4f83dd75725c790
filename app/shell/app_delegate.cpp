#include "app/shell/app_delegate.h"

#include "app/engine/vaults/vault_manager.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/headless_mode.h"
#include "app/services/launch/launch_mode.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/services/preferences/app_group_settings.h"
#include "app/services/run_environment.h"
#include "app/services/theme/theme_manager.h"
#include "app/shell/clean_uninstall_view_model.h"
#include "app/shell/headless_jobs.h"
#include "app/shell/main_window_view_model.h"
#include "app/shell/reports_badge_model.h"
#include "app/shell/shell_notification_names.h"
#include "app/shell/sign_in_integration.h"
#include "app/shell/status_item_controller.h"
#include "app/shell/url_dispatcher.h"
#include "core/clock.h"
#include "core/menu_bar/menu_bar_ownership.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/report_detail_request.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

namespace tarnwick {

namespace {
AppDelegate* sharedDelegate = nullptr;
} // namespace

AppDelegate::AppDelegate(QQmlEngine* engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_statusItem(new StatusItemController(this))
    , m_signIn(std::make_unique<UnavailableSignInIntegration>())
    , m_jobs(std::make_unique<UnavailableHeadlessJobs>())
{
    sharedDelegate = this;
    if (LaunchMode::isHeadlessLaunch())
        isHeadlessMode = true;
    connect(m_statusItem, &StatusItemController::openReportsRequested, this, [this] {
        exitHeadlessPresentation(std::nullopt);
        NotificationCenter::defaultCenter().post(ShellNotificationNames::showReportsTab);
    });
    connect(m_statusItem, &StatusItemController::openReportRequested, this, [this](const QString& reportID) {
        exitHeadlessPresentation(std::nullopt);
        ReportDetailRequest::post(reportID);
    });
    connect(m_statusItem, &StatusItemController::openTarnwickRequested, this,
        [this] { exitHeadlessPresentation(std::nullopt); });
    connect(m_statusItem, &StatusItemController::aboutRequested, this, &AppDelegate::showAboutWindow);
    connect(m_statusItem, &StatusItemController::quitRequested, this, [] {
        AppLogger::log(QStringLiteral("[AppDelegate] Quit from the tray menu"), LogLevel::Info);
        QCoreApplication::quit();
    });
}

AppDelegate::~AppDelegate()
{
    if (sharedDelegate == this)
        sharedDelegate = nullptr;
    delete m_window;
    delete m_aboutWindow;
    delete m_cleanUninstallWindow;
}

AppDelegate* AppDelegate::shared()
{
    return sharedDelegate;
}

void AppDelegate::setSignInIntegration(SignInIntegration* integration)
{
    m_signIn.reset(integration);
    connect(integration, &SignInIntegration::signInStateChanged, this, &AppDelegate::updateConnectionState);
    connect(integration, &SignInIntegration::connectionStateChanged, this, &AppDelegate::updateConnectionState);
}

void AppDelegate::setHeadlessJobs(HeadlessJobs* jobs)
{
    m_jobs.reset(jobs);
}

void AppDelegate::setSignInWaitForTesting(int steps, int stepMs)
{
    m_signInWaitSteps = steps;
    m_signInWaitStepMs = stepMs;
}

void AppDelegate::applicationWillFinishLaunching()
{
    if (isRunningForPreviews())
        return;
    LaunchMode::checkHelperLaunchHandshake(LaunchMode::processArguments(), LaunchMode::processEnvironment(),
        SharedDefaults::appGroup(), Clock::shared().now());
    // The main menu's commands are the main window's shortcuts; there is no menu bar of our own to build.
}

void AppDelegate::observeCrossProcess(const QString& name, std::function<void()> handler, bool removeAtTermination)
{
    // Cross-process callbacks only hop onto the main thread; the work runs on a later turn.
    const QMetaObject::Connection connection = CrossProcessNotifier::shared().observe(
        name, this, [this, handler = std::move(handler)] { QTimer::singleShot(0, this, handler); });
    if (removeAtTermination)
        m_terminationObservers.append(connection);
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (isRunningForPreviews())
        return;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(ShellNotificationNames::showAboutWindow, this,
        [this](const QVariantMap&) { QTimer::singleShot(0, this, &AppDelegate::showAboutWindow); });
    center.observe(ShellNotificationNames::showCleanUninstallDialog, this,
        [this](const QVariantMap&) { QTimer::singleShot(0, this, &AppDelegate::showCleanUninstallWindow); });

    observeCrossProcess(
        BackupConstants::runBackupDistributed(), [this] { handleDistributedBackupRequest(); }, true);
    observeCrossProcess(
        BackupConstants::runBackupDarwin(), [this] { dispatchScheduledBackup(); }, true);
    observeCrossProcess(
        BackupConstants::runAuditReportDarwin(), [this] { m_jobs->runScheduledAuditIfDue(); }, true);
    observeCrossProcess(
        BackupConstants::backupProcessDidFinishDarwin(), [this] { handleBackupProcessDidFinish(); }, true);

    connect(m_signIn.get(), &SignInIntegration::signInStateChanged, this, &AppDelegate::updateConnectionState,
        Qt::UniqueConnection);
    connect(m_signIn.get(), &SignInIntegration::connectionStateChanged, this, &AppDelegate::updateConnectionState,
        Qt::UniqueConnection);
    m_signIn->registerAuthProviders();

    AppGroupSettings::migrateIfNeeded();
    BackupConstants::migrateUploadSettingsToAppGroupIfNeeded();
    ThemeManager::shared().applyStoredTheme();
    VaultManager::runMigrations();

    if (LaunchMode::isHeadlessLaunch()) {
        presentHeadless();
    } else {
        showMainWindow();
        installStatusItemIfEnabled();
    }

    center.observe(ShellNotificationNames::menuBarIconPreferenceDidChange, this,
        [this](const QVariantMap&) { QTimer::singleShot(0, this, &AppDelegate::installStatusItemIfEnabled); });
    registerDarwinObservers();
    QTimer::singleShot(0, this, &AppDelegate::postLaunchSetup);
    ThemeManager::shared().migrateFromForcedDarkIfNeeded();
}

void AppDelegate::presentHeadless()
{
    const QStringList arguments = LaunchMode::processArguments();
    const QString trigger = LaunchMode::headlessTriggerDescription(arguments, LaunchMode::processEnvironment())
                                .value_or(QStringLiteral("isHeadlessMode"));
    AppLogger::log(QStringLiteral("[AppDelegate] Headless launch (trigger=") + trigger + QStringLiteral(", args=")
            + LaunchMode::arrayDescription(arguments) + QStringLiteral(") — closing windows, no main UI"),
        LogLevel::Info);
    isHeadlessMode = true;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        window->hide();
    restoreSignInAndCheckConnection();
}

QCoro::Task<void> AppDelegate::restoreSignInAndCheckConnection()
{
    QPointer<AppDelegate> self(this);
    m_signIn->restorePreviousGoogleSignIn();
    QCoro::Task<void> first = m_signIn->checkStorageConnection();
    co_await std::move(first);
    if (!self)
        co_return;
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(800);
    co_await qCoro(wait).waitForTimeout();
    if (!self)
        co_return;
    QCoro::Task<void> second = m_signIn->checkStorageConnection();
    co_await std::move(second);
}

void AppDelegate::updateConnectionState()
{
    if (!m_mainViewModel)
        return;
    m_mainViewModel->applyConnectionState({ m_signIn->hasCheckedStorageConnection(), m_signIn->isStorageConnected(),
        m_signIn->isRestoringGoogleSignIn(), m_signIn->hasSignedInGoogleUser() });
}

void AppDelegate::registerDarwinObservers()
{
    if (!m_schedulerPrefsObserverRegistered) {
        m_schedulerPrefsObserverRegistered = true;
        observeCrossProcess(
            BackupConstants::schedulerPrefsChangedDarwin(), [this] { installStatusItemIfEnabled(); }, false);
    }
    if (!m_showReportsTabObserverRegistered) {
        m_showReportsTabObserverRegistered = true;
        observeCrossProcess(
            BackupConstants::showReportsTabDarwin(), [this] { exitHeadlessPresentation(NavSelection::Reports); },
            false);
    }
    if (!m_showMainWindowObserverRegistered) {
        m_showMainWindowObserverRegistered = true;
        observeCrossProcess(
            BackupConstants::showMainWindowDarwin(), [this] { exitHeadlessPresentation(std::nullopt); }, false);
    }
}

bool AppDelegate::isMenuBarIconEnabled() const
{
    return MenuBarOwnership::isMenuBarIconEnabled(BackupConstants::sharedDefaults());
}

void AppDelegate::installStatusItemIfEnabled()
{
    // Decided on the process's current mode: after the user opened the window from a headless launch, the launch
    // arguments still say headless, but the process no longer is.
    if (!isHeadlessNow()) {
        SharedDefaults& defaults = BackupConstants::sharedDefaults();
        if (MenuBarOwnership::mainAppOwnsStatusItem(defaults) && isMenuBarIconEnabled()) {
            m_statusItem->setVisible(true);
            return;
        }
    }
    m_statusItem->setVisible(false);
}

void AppDelegate::openURLs(const QList<QUrl>& urls)
{
    UrlDispatcher(m_signIn->urlHandlers()).dispatch(urls);
}

void AppDelegate::handleInstanceRequest(const ApplicationInstance::Request& request)
{
    const bool runBackup = request.arguments.contains(QString(LaunchMode::runBackupArgument));
    const bool runAudit = request.arguments.contains(QString(LaunchMode::generateAuditReportArgument));
    QList<QUrl> urls;
    for (const QString& argument : request.arguments) {
        if (argument.startsWith(u'-'))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            urls.append(url);
    }
    if (runBackup || (request.headless && !runAudit))
        dispatchScheduledBackup();
    if (runAudit)
        m_jobs->runScheduledAuditIfDue();
    if (!urls.isEmpty())
        openURLs(urls);
    // A plain second start is the user asking for the window.
    if (!runBackup && !runAudit && urls.isEmpty() && !request.headless)
        exitHeadlessPresentation(std::nullopt);
}

void AppDelegate::dispatchScheduledBackup()
{
    AppLogger::log(QStringLiteral("[AppDelegate] Received backup request from Helper (scheduler)"), LogLevel::Info);
    if (m_backupViewModel) {
        AppLogger::log(QStringLiteral("[Scheduler] dispatch path=backupViewModel"), LogLevel::Info);
        QMetaObject::invokeMethod(m_backupViewModel, "startScheduledBackupInForeground");
        return;
    }
    // No window, so no backup screen to run it (a headless audit, for instance): the backup takes the headless road
    // in this process, under the same lock. When that lock is busy it is not taken, and the helper asks again.
    AppLogger::log(QStringLiteral("[Scheduler] dispatch path=headless reason=backupViewModelNil"), LogLevel::Info);
    m_jobs->startRequestedBackupWithoutWindow();
}

void AppDelegate::handleDistributedBackupRequest()
{
    AppLogger::log(
        QStringLiteral("[AppDelegate] Received distributed backup request from Helper (scheduler)"), LogLevel::Info);
    AppLogger::log(QStringLiteral("[Scheduler] dispatch path=notificationCenter"), LogLevel::Info);
    NotificationCenter::defaultCenter().post(ShellNotificationNames::runScheduledBackupInForeground);
}

} // namespace tarnwick
