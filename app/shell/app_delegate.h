#pragma once

#include "app/shell/nav_selection.h"
#include "core/platform/application_instance.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <functional>

#include <memory>

class QQmlEngine;
#include <QQuickWindow>

namespace tarnwick {

class CleanUninstallViewModel;
class HeadlessJobs;
class MainWindowViewModel;
class SignInIntegration;
class StatusItemController;

// The application's owner of start-up and shutdown: starts the services in order, registers the observers through
// which the helper and the rest of the program reach the shell, presents the main window and the tray item (or,
// headless, nothing), dispatches scheduled backups, redirect URLs and second launches, leaves the headless
// presentation when the user asks for the window, and persists state at quit. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `engine` builds the windows; it must outlive the delegate.
    explicit AppDelegate(QQmlEngine* engine, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The delegate of this process; nullptr until one exists.
    static AppDelegate* shared();

    // Replace the stand-ins while no provider and no headless runner is built in; the delegate takes ownership.
    void setSignInIntegration(SignInIntegration* integration);
    void setHeadlessJobs(HeadlessJobs* jobs);
    SignInIntegration& signIn() const { return *m_signIn; }
    HeadlessJobs& headlessJobs() const { return *m_jobs; }

    // The backup screen's view model registers itself; it offers Q_INVOKABLE startScheduledBackupInForeground().
    void setBackupViewModel(QObject* viewModel) { m_backupViewModel = viewModel; }
    QObject* backupViewModel() const { return m_backupViewModel; }
    // Makes the one schedule model of the process when the main window is first built (the program links it in).
    void setSchedulerViewModelFactory(std::function<QObject*()> factory) { m_schedulerFactory = std::move(factory); }

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Connected to the application's aboutToQuit.
    void applicationWillTerminate();

    void showMainWindow();
    void exitHeadlessPresentation(std::optional<NavSelection::Tab> tab);
    void installStatusItemIfEnabled();
    bool isMenuBarIconEnabled() const;
    void showAboutWindow();
    void showCleanUninstallWindow();
    void registerDarwinObservers();

    void openURLs(const QList<QUrl>& urls);
    void handleInstanceRequest(const ApplicationInstance::Request& request);
    void dispatchScheduledBackup();
    void handleDistributedBackupRequest();

    void postLaunchSetup();
    void runPostLaunchLogic();
    void observeInitialShellReady();
    // What a windowed launch installs for audit reports: the shell-ready observer, the resume after a wake from sleep
    // or the network's return, and the 60-second schedule timer. Once per process, at the post-launch turn of a
    // windowed launch or when the user opens the window of a headless one.
    void startWindowedAuditScheduling();
    void resumeAuditsAfterWake();
    void handleBackupProcessDidFinish();
    void handlePerformFullBackupRequested();
    static void migrateDateFormatKey();

    QQuickWindow* mainWindow() const { return m_window; }
    QQuickWindow* aboutWindow() const { return m_aboutWindow; }
    QQuickWindow* cleanUninstallWindow() const { return m_cleanUninstallWindow; }
    MainWindowViewModel* mainViewModel() const { return m_mainViewModel; }
    StatusItemController* statusItem() const { return m_statusItem; }

    // Tests: how long a full-backup request waits for a Google user (20 steps of 0.5 s by default).
    void setSignInWaitForTesting(int steps, int stepMs);

private:
    void presentHeadless();
    QCoro::Task<void> restoreSignInAndCheckConnection();
    QCoro::Task<void> waitForSignedInUserThenResume();
    void warmUpMappingDatabase();
    void updateConnectionState();
    QQuickWindow* createWindow(const QString& file, const QVariantMap& properties);
    void releaseSceneWhileHidden(QQuickWindow* window);
    void saveMainWindowFrame();
    void observeCrossProcess(const QString& name, std::function<void()> handler, bool removeAtTermination);

    QQmlEngine* m_engine;
    QPointer<QQuickWindow> m_window;
    QPointer<QQuickWindow> m_aboutWindow;
    QPointer<QQuickWindow> m_cleanUninstallWindow;
    MainWindowViewModel* m_mainViewModel = nullptr;
    StatusItemController* m_statusItem = nullptr;
    std::unique_ptr<SignInIntegration> m_signIn;
    std::unique_ptr<HeadlessJobs> m_jobs;
    QPointer<QObject> m_backupViewModel;
    std::function<QObject*()> m_schedulerFactory;
    QPointer<CleanUninstallViewModel> m_cleanUninstallViewModel;
    bool m_schedulerPrefsObserverRegistered = false;
    bool m_showReportsTabObserverRegistered = false;
    bool m_showMainWindowObserverRegistered = false;
    std::atomic<bool> m_databaseWarmed { false };
    bool m_dataWiped = false;
    bool m_terminated = false;
    bool m_postLaunchRan = false;
    bool m_windowedAuditSchedulingStarted = false;
    int m_signInWaitSteps = 20;
    int m_signInWaitStepMs = 500;
    QList<QMetaObject::Connection> m_terminationObservers;
};

} // namespace tarnwick
