/*
 * Drives the headless scheduled backup from its start to the process exit. A start takes the
 * cross-process backup lock and queues `run` on the event loop. The steps then run in order: wait
 * for the delegate hook, wait for the provider sign-in, obtain the driver and a verified backup
 * root, select the bookmarked folders, then either write a skip report or hand off to
 * HeadlessFolderBackup::run. observeFinish turns the finished notification into finishAndExit,
 * which flushes the mapping store, releases the lock and terminates. m_ending keeps the finish
 * sequence from running twice, and the hooks let a caller replace the readiness checks and the
 * exit.
 */
#include "app/engine/backup/run_backup_handler.h"

#include "app/engine/backup/default_backup_driver.h"
#include "app/engine/backup/headless_folder_backup.h"
#include "app/engine/backup/missing_backup_folder.h"
#include "app/engine/backup/scheduled_backup_start.h"
#include "app/engine/backup/stale_root_check.h"
#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/bookmarks/restore_access_folders.h"
#include "app/engine/lock/backup_lock.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/engine/roots/backup_root_registry.h"
#include "app/engine/standard_output.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/launch/headless_exit.h"
#include "app/services/launch/launch_mode.h"
#include "app/services/notifications/notification_helper.h"
#include "core/error.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/reports_store.h"
#include "core/sleeper.h"

#include <QFileInfo>
#include <QSet>
#include <QTimer>

namespace tarnwick {

namespace {

void printAndLog(const QString& line)
{
    writeStandardOutput(line);
    AppLogger::log(line, LogLevel::Info);
}

// An empty active vault UID falls back to the legacy vault, which selectFolders also uses to
// accept legacy bookmark keys.
QString activeVault()
{
    const QString vault = VaultManager::shared().activeVaultUID();
    return vault.isEmpty() ? FileMapping::legacyVaultUID : vault;
}

struct Selection {
    QStringList accessibleFolders;
    // Selected folders that are gone; they are among those needing their access restored.
    QStringList missingFolders;
    // Counted before the bookmark and restore-access filters, so the log line can show how many
    // distinct paths were considered.
    qsizetype candidateCount = 0;
};

// Candidates are the union of the mapping store's backup root paths (less the root pseudo-path)
// and the registry's root paths, with the set dropping any path that appears in both. A path is
// kept only if it has a bookmark for the active vault (or, in the legacy vault, a legacy bookmark)
// and its canonical path is not a restore-access key.
Selection selectFolders(const QSet<QString>& restoreAccessKeys)
{
    QSet<QString> candidates;
    for (const QString& path : FileMappingStore::shared().backupRootPaths()) {
        if (path != FileMapping::rootPseudoPath)
            candidates.insert(path);
    }
    BackupRootRegistry& registry = BackupRootRegistry::shared();
    QStringList registered;
    // The registry is read on its own queue and waited for, so the list is complete before it is
    // merged.
    registry.queue().sync([&] { registered = registry.allRootPaths(); });
    for (const QString& path : registered)
        candidates.insert(path);

    const QString vault = activeVault();
    SharedDefaults& defaults = BackupConstants::sharedDefaults();
    QStringList ordered(candidates.begin(), candidates.end());
    // A stable order makes runs and their logs comparable.
    ordered.sort();
    Selection selection;
    selection.candidateCount = candidates.size();
    for (const QString& path : ordered) {
        bool hasBookmark = !defaults.data(BookmarkKey::bookmark(vault, path)).isEmpty();
        if (!hasBookmark && vault == FileMapping::legacyVaultUID)
            hasBookmark = !defaults.data(BookmarkKey::legacyBookmark(path)).isEmpty();
        if (!hasBookmark) {
            writeStandardOutput(
                QStringLiteral("[RunBackupHandler] Skipping path without bookmark for current vault: ") + path);
            continue;
        }
        if (restoreAccessKeys.contains(FileMappingStore::canonicalPath(path))) {
            writeStandardOutput(QStringLiteral("[RunBackupHandler] Skipping path needing Restore Access: ") + path);
            // Only a skipped folder that no longer exists is listed as missing; one that exists
            // but lost its access is reflected only in the restore-access count.
            if (!QFileInfo::exists(path))
                selection.missingFolders << path;
            continue;
        }
        selection.accessibleFolders << path;
    }
    return selection;
}

} // namespace

RunBackupHandler& RunBackupHandler::shared()
{
    // Created on first use and never deleted.
    static RunBackupHandler* instance = new RunBackupHandler();
    return *instance;
}

RunBackupHandler::RunBackupHandler(QObject* parent)
    : QObject(parent)
{
    // Installs the default hooks, so every hook is callable from construction on.
    setHooks({});
}

// Each hook left empty gets its default: the delegate counts as ready, no Google sign-in restore
// is running, and both exit and terminate report the "backup" job finished to HeadlessExit. exit
// passes the given code, and terminate passes 0. Callers can therefore invoke any hook without
// checking it.
void RunBackupHandler::setHooks(Hooks hooks)
{
    if (!hooks.isDelegateReady)
        hooks.isDelegateReady = [] { return true; };
    if (!hooks.isRestoringGoogleSignIn)
        hooks.isRestoringGoogleSignIn = [] { return false; };
    if (!hooks.exit)
        hooks.exit = [](int exitCode) { HeadlessExit::jobFinished(QStringLiteral("backup"), exitCode); };
    if (!hooks.terminate)
        hooks.terminate = [] { HeadlessExit::jobFinished(QStringLiteral("backup"), 0); };
    m_hooks = std::move(hooks);
}

// Acts only on a headless backup launch. When another process holds the lock, the log is flushed
// and the process exits with code 0 without running anything.
void RunBackupHandler::startIfRequested()
{
    if (!LaunchMode::isHeadlessBackupLaunch())
        return;
    writeStandardOutput(QStringLiteral("[RunBackupHandler] Starting headless mode..."));
    AppLogger::log(QStringLiteral("[RunBackupHandler] Starting headless backup (--run-backup)"), LogLevel::Info);
    if (takeLockAndStart())
        return;
    printAndLog(QStringLiteral(
        "[RunBackupHandler] Backup already in progress (lock held by another Tarnwick process). Exiting."));
    AppLogger::log(QStringLiteral("[Scheduler] backup skip reason=busy"), LogLevel::Info);
    AppLogger::shared().flush();
    // Set before the deferred exit, so a finish notification arriving in between does not also
    // call terminate.
    m_ending = true;
    // The event loop may not run yet; the exit is taken once it does.
    QTimer::singleShot(0, this, [this] { m_hooks.exit(0); });
}

// The in-process start: unlike startIfRequested, it neither checks the launch mode nor exits when
// busy, and only answers whether a run began.
bool RunBackupHandler::startRequested()
{
    AppLogger::log(
        QStringLiteral("[RunBackupHandler] Starting the scheduled backup the helper asked for, without a window"),
        LogLevel::Info);
    if (takeLockAndStart())
        return true;
    AppLogger::log(QStringLiteral("[Scheduler] backup skip reason=busy"), LogLevel::Info);
    return false;
}

// Returns false with no other effect when the lock cannot be taken. On success, it records the
// scheduled start and clears m_ending so this run can finish normally. It then registers the job
// with HeadlessExit and subscribes to the finish notification before queuing the run, so the
// notification that ends the run cannot be missed.
bool RunBackupHandler::takeLockAndStart()
{
    AppLogger::log(QStringLiteral("[Scheduler] backup start path=headless"), LogLevel::Info);
    if (!BackupLock::shared().acquire(2))
        return false;
    ScheduledBackupStart::record();
    m_ending = false;
    HeadlessExit::jobStarted(QStringLiteral("backup"));
    AppLogger::log(QStringLiteral("[RunBackupHandler] Acquired backup lock; starting headless backup"), LogLevel::Info);
    observeFinish();
    // The task is not awaited; run catches every failure itself.
    QTimer::singleShot(0, this, [this] {
        auto running = run();
        Q_UNUSED(running);
    });
    return true;
}

// Subscribes at most once per handler, because takeLockAndStart can be reached again for later
// runs. The notification handler defers finishAndExit to the next event-loop turn instead of
// running it during delivery.
void RunBackupHandler::observeFinish()
{
    if (m_finishObserved)
        return;
    m_finishObserved = true;
    NotificationCenter::defaultCenter().observe(
        QString::fromLatin1(BackupLock::finishedNotification), this, [this](const QVariantMap&) {
            QTimer::singleShot(0, this, [this] {
                auto finishing = finishAndExit();
                Q_UNUSED(finishing);
            });
        });
}

QCoro::Task<void> RunBackupHandler::run()
{
    try {
        auto running = runSteps();
        co_await std::move(running);
    } catch (...) {
        // Whatever went wrong, the lock is released and the process ends through the finish sequence.
        const QString description = describeCurrentException();
        printAndLog(QStringLiteral("[RunBackupHandler] Backup failed: ") + description);
        ReportsStore::shared().add(HeadlessFolderBackup::failureReport(description, 0));
        HeadlessFolderBackup::postFinished();
    }
}

// Answers false without asking when no auth provider is registered for the active provider, or
// while a Google Drive sign-in restore is still running. Otherwise it answers the provider's own
// isSignedIn.
QCoro::Task<bool> RunBackupHandler::isAuthRestored()
{
    const StorageProviderIdentifier provider = VaultManager::activeProvider();
    const std::shared_ptr<AuthProvider> authProvider = AuthManager::shared().authProvider(provider);
    if (!authProvider)
        co_return false;
    if (restoringGoogleSignIn(provider))
        co_return false;
    auto asking = authProvider->isSignedIn();
    co_return co_await std::move(asking);
}

// The keyring read error the active provider's auth provider reports; nothing when there is no
// auth provider.
std::optional<QString> RunBackupHandler::keyringReadFailure()
{
    const std::shared_ptr<AuthProvider> authProvider
        = AuthManager::shared().authProvider(VaultManager::activeProvider());
    return authProvider ? authProvider->keyringReadFailure() : std::nullopt;
}

void RunBackupHandler::recordUnreadableSignIn(const QString& reason)
{
    // The sign-in is still kept: the user has only to open the keyring, not to sign in again.
    const QString description = QStringLiteral("Could not read the ") + VaultManager::activeProvider().displayName()
        + QStringLiteral(" sign-in from the keyring: ") + reason + QStringLiteral(". The next backup tries again.");
    printAndLog(QStringLiteral("[RunBackupHandler] ") + description);
    ReportsStore::shared().add(HeadlessFolderBackup::failureReport(description, 0));
}

bool RunBackupHandler::restoringGoogleSignIn(StorageProviderIdentifier provider) const
{
    return provider == StorageProviderIdentifier::googleDrive && m_hooks.isRestoringGoogleSignIn();
}

// A keyring read failure takes precedence: it is reported as unreadable, with no re-authentication
// notification. Only otherwise is the user told to sign in again, through a failure report and a
// re-auth notification.
QCoro::Task<void> RunBackupHandler::recordSignInFailure()
{
    if (const std::optional<QString> reason = keyringReadFailure()) {
        recordUnreadableSignIn(*reason);
        co_return;
    }
    const QString providerName = VaultManager::activeProvider().displayName();
    const QString description = QStringLiteral("Not signed in to ") + providerName
        + QStringLiteral(". Sign in again to resume scheduled backups.");
    AppLogger::log(QStringLiteral("[RunBackupHandler] Sign-in to ") + providerName
            + QStringLiteral(" could not be restored; backup not run"),
        LogLevel::Warn);
    ReportsStore::shared().add(HeadlessFolderBackup::failureReport(description, 0));
    NotificationHelper::postReauthNotification(providerName);
    co_return;
}

// Polls the delegate hook up to delegateChecks times, sleeping delegatePause after each miss, so
// it waits at most delegateChecks × delegatePause. When every check fails, it releases the lock
// and exits with code 1 directly rather than through finishAndExit. m_ending is set first so a
// late finish notification does not run the finish sequence.
QCoro::Task<bool> RunBackupHandler::waitForDelegate()
{
    for (int check = 0; check < delegateChecks; ++check) {
        if (m_hooks.isDelegateReady())
            co_return true;
        auto pausing = Sleeper::shared().sleep(delegatePause);
        co_await std::move(pausing);
    }
    writeStandardOutput(QStringLiteral("[RunBackupHandler] Critical: AppDelegate.shared is nil."));
    m_ending = true;
    BackupLock::shared().release();
    m_hooks.exit(1);
    co_return false;
}

// Tokens are prepared once, then the sign-in is polled up to signInChecks times, signInPause
// apart. The loop stops early on success, or when a keyring read failure is reported while no
// Google sign-in restore is running.
QCoro::Task<bool> RunBackupHandler::waitForSignIn()
{
    auto preparing = AuthManager::shared().prepareTokensForBackup();
    co_await std::move(preparing);
    const StorageProviderIdentifier activeProvider = VaultManager::activeProvider();

    for (int check = 0; check < signInChecks; ++check) {
        auto asking = isAuthRestored();
        if (co_await std::move(asking))
            break;
        // The restore has ended without reading the keyring; waiting longer changes nothing.
        if (keyringReadFailure() && !restoringGoogleSignIn(activeProvider))
            break;
        writeStandardOutput(QStringLiteral("[RunBackupHandler] Waiting for auth restoration..."));
        auto pausing = Sleeper::shared().sleep(signInPause);
        co_await std::move(pausing);
    }
    // The loop can end on success, by running out of checks, or on a keyring failure, so one more
    // check decides. On failure the reason is recorded and the lock released, and runSteps simply
    // returns.
    auto finalCheck = isAuthRestored();
    if (!co_await std::move(finalCheck)) {
        writeStandardOutput(QStringLiteral("[RunBackupHandler] Auth failed to restore. Aborting."));
        auto recording = recordSignInFailure();
        co_await std::move(recording);
        BackupLock::shared().release();
        co_return false;
    }
    writeStandardOutput(QStringLiteral("[RunBackupHandler] Auth restored (") + activeProvider.rawValue()
        + QStringLiteral("). Starting FULL backup."));
    co_return true;
}

// The steps run strictly in order, and a step that fails has already reported or exited, so
// runSteps only returns.
QCoro::Task<void> RunBackupHandler::runSteps()
{
    auto waitingForDelegate = waitForDelegate();
    if (!co_await std::move(waitingForDelegate))
        co_return;
    auto waitingForSignIn = waitForSignIn();
    if (!co_await std::move(waitingForSignIn))
        co_return;

    const QString vaultUID = activeVault();
    const QSet<QString> restoreAccessKeys = restoreAccessFolderKeys(vaultUID);
    // Counts every restore-access key of the vault, including keys for paths that are not among
    // this run's candidates.
    const qint64 skippedCount = restoreAccessKeys.size();
    auto sessionState = std::make_shared<UploadSessionState>();

    QString rootID;
    std::shared_ptr<BackupDriver> backupDriver;
    // Obtaining the driver and verifying the backup root share one failure path: the error becomes
    // a failure report whose uploaded count is the session's success count, followed by the
    // finished notification.
    try {
        auto asking = StorageDriverManager::shared().driver(VaultManager::activeProvider());
        std::shared_ptr<StorageDriver> driver = co_await std::move(asking);
        backupDriver = std::make_shared<DefaultBackupDriver>(driver);
        auto ensuring = StaleRootCheck::verifiedRoot(backupDriver, FileMappingStore::shared());
        rootID = co_await std::move(ensuring);
    } catch (...) {
        const QString description = describeCurrentException();
        writeStandardOutput(QStringLiteral("[RunBackupHandler] Backup failed: ") + description);
        ReportsStore::shared().add(HeadlessFolderBackup::failureReport(description, sessionState->success()));
        HeadlessFolderBackup::postFinished();
        co_return;
    }
    writeStandardOutput(QStringLiteral("[RunBackupHandler] Using Drive Root ID: ") + rootID);

    const Selection selection = selectFolders(restoreAccessKeys);
    const qint64 accessibleCount = selection.accessibleFolders.size();
    writeStandardOutput(QStringLiteral("[RunBackupHandler] Found ") + QString::number(accessibleCount)
        + QStringLiteral(" accessible folder(s) to backup (") + QString::number(skippedCount)
        + QStringLiteral(" skipped for Restore Access, ") + QString::number(selection.candidateCount)
        + QStringLiteral(" total paths)."));
    // Example: three selected folders that all need restore access give accessibleCount 0 and
    // skippedCount 3. The run writes the all-need-restore-access report with the vault's
    // restore-access paths, then posts the notice with 0 completed and 3 skipped.
    if (accessibleCount == 0 && skippedCount > 0) {
        writeStandardOutput(
            QStringLiteral("[RunBackupHandler] Backup skipped: all configured folders need Restore Access."));
        AppLogger::log(QStringLiteral("[Scheduler] backup skip reason=restoreAccessRequired"), LogLevel::Info);
        for (const QString& folder : selection.missingFolders)
            MissingBackupFolder::log(QStringLiteral("[RunBackupHandler]"), folder);
        ReportsStore::shared().add(
            HeadlessFolderBackup::allNeedRestoreAccessReport(skippedCount, restoreAccessFolderPaths(vaultUID)));
        HeadlessFolderBackup::postRestoreAccessNotice(0, skippedCount);
        HeadlessFolderBackup::postFinished();
        co_return;
    }
    // With no accessible folder and none skipped, nothing was chosen, so a no-folders report is
    // written instead of a failure.
    if (accessibleCount == 0) {
        AppLogger::log(QStringLiteral("[Scheduler] backup skip reason=noBackups"), LogLevel::Info);
        ReportsStore::shared().add(HeadlessFolderBackup::noFoldersReport());
        HeadlessFolderBackup::postFinished();
        co_return;
    }

    // From here, HeadlessFolderBackup::run writes the report and posts the finished notification.
    auto backingUp = HeadlessFolderBackup::run(HeadlessFolderBackup::Input { vaultUID, skippedCount, sessionState,
        rootID, backupDriver, selection.accessibleFolders, selection.missingFolders });
    co_await std::move(backingUp);
}

// Only the first call flushes the mapping store and calls terminate; any later call, or one after
// an exit already began, skips both. The lock release and the log flush run on every call.
QCoro::Task<void> RunBackupHandler::finishAndExit()
{
    const bool alreadyEnding = m_ending;
    m_ending = true;
    if (!alreadyEnding) {
        writeStandardOutput(QStringLiteral("[RunBackupHandler] Backup finished. Waiting for background tasks..."));
        writeStandardOutput(QStringLiteral("[RunBackupHandler] Exiting process."));
        FileMappingStore& store = FileMappingStore::shared();
        store.flush();
        // The mapping rows of this run must be on disk before the process ends, or the next run uploads again.
        store.waitForBackgroundTasks();
    }
    // Released only after the mapping rows are on disk, so a next run cannot start before this
    // run's rows are written.
    BackupLock::shared().release();
    AppLogger::shared().flush();
    if (!alreadyEnding)
        m_hooks.terminate();
    co_return;
}

// Prints only failed uploads, with their error description; every other result is ignored.
void RunBackupHandler::logFileResult(const UploadResult& result)
{
    if (const auto* failed = std::get_if<UploadResult::Failed>(&result.value))
        writeStandardOutput(QStringLiteral("[RunBackupHandler] File failed: ") + failed->errorDescription);
}

} // namespace tarnwick
