// The application delegate after start-up: post-launch set-up, the route back from the headless presentation, and
// termination.

#include "app/engine/registry/auth_manager.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/headless_mode.h"
#include "app/services/helper/scheduler_agent_orchestrator.h"
#include "app/services/launch/headless_exit.h"
#include "app/services/launch/launch_mode.h"
#include "app/services/network/power_mode_manager.h"
#include "app/services/network/wake_and_network_resume_handler.h"
#include "app/services/notifications/app_notification_names.h"
#include "app/services/notifications/update_manager.h"
#include "app/services/run_environment.h"
#include "app/services/theme/date_formatting.h"
#include "app/shell/app_delegate.h"
#include "app/shell/app_shell.h"
#include "app/shell/headless_jobs.h"
#include "app/shell/main_window_view_model.h"
#include "app/shell/shell_notification_names.h"
#include "app/shell/sign_in_integration.h"
#include "core/clock.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"

#include <QCoroTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QtConcurrent>

namespace tarnwick {

void AppDelegate::postLaunchSetup()
{
    if (isRunningForPreviews())
        return;
    QPointer<AppDelegate> self(this);
    const QFuture<void> warmUp = QtConcurrent::run([this] { warmUpMappingDatabase(); });
    Q_UNUSED(warmUp)
    if (VaultManager::activeProvider() == StorageProviderIdentifier::googleDrive)
        m_signIn->ensureDriveUploadManager();
    PowerModeManager::shared();
    UpdateManager::shared();
    runPostLaunchLogic();
}

void AppDelegate::warmUpMappingDatabase()
{
    // Opens the database before the screens need it; the answer itself is not used.
    const QString path = FileMappingStore::canonicalPath(QString());
    QString vault = VaultManager::shared().defaults().stringValue(VaultManager::activeVaultKey);
    if (vault.isEmpty())
        vault = QStringLiteral("google_drive_legacy");
    if (FileMappingDatabase* database = FileMappingDatabase::shared()) {
        m_databaseWarmed = true;
        database->readQueue().sync([&] { database->fetchMapping(vault, path, std::nullopt, std::nullopt); });
    }
}

void AppDelegate::runPostLaunchLogic()
{
    AppLogger::log(QStringLiteral("App completed basic startup, running logic"), LogLevel::Info);
    SharedDefaults* group = SharedDefaults::appGroup();
    // The process's mode now: a window the user opened before this turn has already ended the headless launch.
    const bool headless = isHeadlessNow();
    if (headless)
        LaunchMode::clearConsumedHeadlessLaunchFlags(group);
    else if (group)
        LaunchMode::clearStaleHeadlessLaunchFlags(*group, Clock::shared().now());

    if (headless) {
        isHeadlessMode = true;
        AppLogger::log(QStringLiteral("[AppDelegate] detected headless mode, setting activation policy to .accessory"),
            LogLevel::Info);
    } else if (!isRunningUnitTests()) {
        SchedulerAgentOrchestrator::shared().refreshHelperAfterAppUpdate();
    }

    m_jobs->startHeadlessBackupIfRequested();

    m_postLaunchRan = true;
    if (!isRunningUnitTests()) {
        NotificationCenter::defaultCenter().observe(ShellNotificationNames::backupProcessDidFinish, this,
            [this](const QVariantMap&) { handleBackupProcessDidFinish(); });
        m_jobs->startHeadlessAuditIfRequested();
    }
    if (!headless)
        startWindowedAuditScheduling();
    NotificationCenter::defaultCenter().observe(AppNotificationNames::performFullBackupRequested(), this,
        [this](const QVariantMap&) { handlePerformFullBackupRequested(); });
    migrateDateFormatKey();
}

void AppDelegate::startWindowedAuditScheduling()
{
    if (m_windowedAuditSchedulingStarted || isRunningUnitTests())
        return;
    m_windowedAuditSchedulingStarted = true;
    observeInitialShellReady();
    resumeAuditsAfterWake();
    m_jobs->startAuditScheduleTimer();
}

void AppDelegate::resumeAuditsAfterWake()
{
    WakeAndNetworkResumeHandler::setAuditJobResumer([self = QPointer<AppDelegate>(this)](bool requireShellReady) {
        if (self)
            self->m_jobs->resumeInProgressAuditIfNeeded(requireShellReady);
    });
    // An audit pauses across a sleep whatever the provider: the handler watches without waiting for a Drive upload.
    WakeAndNetworkResumeHandler::shared().startMonitoring();
}

void AppDelegate::observeInitialShellReady()
{
    NotificationCenter::defaultCenter().observe(
        AppNotificationNames::appInitialShellDidBecomeReady(), this, [this](const QVariantMap&) {
            if (!isHeadlessNow())
                m_jobs->resumeInProgressAuditIfNeeded(true);
        });
    if (AppShell::initialShellReady() && !isHeadlessNow())
        m_jobs->resumeInProgressAuditIfNeeded(true);
}

void AppDelegate::handleBackupProcessDidFinish()
{
    m_jobs->clearAuditBackupDeferralReason();
    if (isRunningUnitTests())
        m_jobs->reconcileAuditGenerationState();
    else
        m_jobs->resumeInProgressAuditIfNeeded(false);
}

void AppDelegate::handlePerformFullBackupRequested()
{
    waitForSignedInUserThenResume();
}

QCoro::Task<void> AppDelegate::waitForSignedInUserThenResume()
{
    QPointer<AppDelegate> self(this);
    for (int step = 0; step < m_signInWaitSteps && !m_signIn->hasSignedInGoogleUser(); ++step) {
        if (step == 0) {
            AppLogger::log(
                QStringLiteral("[AppDelegate] performFullBackupRequested: not signed in, waiting for restore..."),
                LogLevel::Info);
        }
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(m_signInWaitStepMs);
        co_await qCoro(wait).waitForTimeout();
        if (!self)
            co_return;
    }
    if (!m_signIn->hasSignedInGoogleUser()) {
        AppLogger::log(QStringLiteral("[AppDelegate] performFullBackupRequested received but no signed-in user after "
                                      "wait; aborting"),
            LogLevel::Error);
        HeadlessExit::jobFinished(QStringLiteral("full backup request"), 1);
        co_return;
    }
    AppLogger::log(QStringLiteral("[AppDelegate] performFullBackupRequested received — resuming reconciled uploads"),
        LogLevel::Info);
    if (VaultManager::activeProvider() == StorageProviderIdentifier::googleDrive)
        m_signIn->resumeReconciledDriveUploads();
}

void AppDelegate::migrateDateFormatKey()
{
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    if (defaults.value(dateFormatKey).typeId() == QMetaType::QString)
        return;
    const QVariant old = defaults.value(QStringLiteral("restore.dateFormat"));
    if (old.typeId() != QMetaType::QString)
        return;
    defaults.apply({ { QString(dateFormatKey), old } }, { QStringLiteral("restore.dateFormat") });
}

void AppDelegate::exitHeadlessPresentation(std::optional<NavSelection::Tab> tab)
{
    if (LaunchMode::clearLaunchFlags()) {
        AppLogger::log(
            QStringLiteral("[AppDelegate] User requested main UI — exiting headless presentation"), LogLevel::Info);
        // From now on the process is a windowed one for every part: it schedules and resumes audits like one. Before
        // the post-launch turn, that turn does it.
        if (m_postLaunchRan)
            startWindowedAuditScheduling();
    }
    showMainWindow();
    if (m_window) {
        m_window->raise();
        m_window->requestActivate();
    }
    installStatusItemIfEnabled();
    if (tab == NavSelection::Reports)
        NotificationCenter::defaultCenter().post(ShellNotificationNames::showReportsTab);
    else if (tab == NavSelection::Settings)
        NotificationCenter::defaultCenter().post(ShellNotificationNames::showSettingsTab);
}

void AppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    if (VaultManager::activeProvider() == StorageProviderIdentifier::googleDrive)
        m_signIn->ensureDriveUploadManager();
    // The interrupted uploads' offsets must be on disk before the process ends, not a save delay later.
    if (!m_dataWiped)
        ResumableUploadStateStore::shared().flushNow();
    AppLogger::log(
        QStringLiteral("[AppDelegate] applicationWillTerminate called, persisted upload state"), LogLevel::Debug);
    m_jobs->stopAuditScheduleTimer();
    // A renewal the keyring refused while it was locked must not end with the process: its refresh token may be the
    // only one left that works.
    AuthManager::shared().saveUnsavedTokensBeforeQuit();
    if (m_databaseWarmed) {
        if (FileMappingDatabase* database = FileMappingDatabase::shared()) {
            try {
                database->close();
            } catch (...) {
            }
        }
    }
    for (const QMetaObject::Connection& connection : std::as_const(m_terminationObservers))
        QObject::disconnect(connection);
    m_terminationObservers.clear();
    if (!m_dataWiped)
        saveMainWindowFrame();
    AppLogger::shared().flush();
}

} // namespace tarnwick
