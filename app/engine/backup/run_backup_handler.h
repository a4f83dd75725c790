#pragma once

#include "app/mapping/upload_result.h"
#include "core/storage/storage_provider_identifier.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tarnwick {

// The scheduled backup of a headless launch ("--run-backup", or the scheduler helper's handshake): takes the backup
// lock, waits for the application and for the active provider's sign-in, picks the bookmarked folders of the active
// vault that can still be read, backs them up (HeadlessFolderBackup), records an activity report, and then releases
// the lock and ends the process. The same run serves a scheduled request the helper hands to a running program that
// has no window. Progress lines go to standard output; the start, skip and summary lines also go to the log.
class RunBackupHandler final : public QObject {
    Q_OBJECT
public:
    // What the run needs of the application around it.
    struct Hooks {
        // Whether the application delegate exists yet.
        std::function<bool()> isDelegateReady;
        // Whether Google's sign-in is still being restored: its account's vault is active only once that is done.
        std::function<bool()> isRestoringGoogleSignIn;
        // Ends the process with the status (log flushed first); called from the event loop.
        std::function<void(int exitCode)> exit;
        // Asks the application to quit through its normal termination.
        std::function<void()> terminate;
    };

    static constexpr int delegateChecks = 20;
    static constexpr std::chrono::milliseconds delegatePause { 100 };
    static constexpr int signInChecks = 50;
    static constexpr std::chrono::milliseconds signInPause { 500 };

    // Created on first use on the main thread and never released.
    static RunBackupHandler& shared();

    explicit RunBackupHandler(QObject* parent = nullptr);

    // Missing entries keep their defaults: ready, not restoring, and the headless exit for both endings.
    void setHooks(Hooks hooks);

    // On the main thread, once the application has started: does nothing unless this is a headless backup launch;
    // otherwise takes the lock (or ends the process when another backup holds it) and starts the run.
    void startIfRequested();
    // On the main thread: the helper asked this running program, which has no backup screen, for a scheduled backup.
    // Takes the lock and starts the same run; answers false, and starts nothing, when another backup holds the lock.
    // The process ends with its last headless job (HeadlessExit), not while another one still runs.
    bool startRequested();
    // The whole run; never throws.
    QCoro::Task<void> run();
    // Releases the lock, flushes and ends the process; started by every "backupProcessDidFinish" of the process.
    QCoro::Task<void> finishAndExit();
    // Whether the active provider's sign-in is usable now.
    QCoro::Task<bool> isAuthRestored();

    // The run's per-file callback: prints a failure, ignores everything else.
    static void logFileResult(const UploadResult& result);

private:
    // Takes the lock, records the scheduled start and starts the run on the next turn; false when the lock is busy.
    bool takeLockAndStart();
    QCoro::Task<void> runSteps();
    // Waits for the application delegate; when it never comes, ends the program and answers false.
    QCoro::Task<bool> waitForDelegate();
    // Prepares the sign-in and waits for it; when it is not restored, records why and answers false.
    QCoro::Task<bool> waitForSignIn();
    // A failed report: a sign-in the keyring could not give back, else none at all (the user must sign in again).
    QCoro::Task<void> recordSignInFailure();
    void recordUnreadableSignIn(const QString& reason);
    // Why the active provider's kept sign-in could not be read from the keyring; nothing when it could.
    static std::optional<QString> keyringReadFailure();
    bool restoringGoogleSignIn(StorageProviderIdentifier provider) const;
    void observeFinish();

    Hooks m_hooks;
    bool m_finishObserved = false;
    // The process is on its way out; later endings only release what they hold.
    bool m_ending = false;
};

} // namespace tarnwick
