// The tarnwick program: decides the launch mode, hands a second launch to the running one, and puts the layers
// together before the application delegate takes over.

#include "app/application_headless_jobs.h"
#include "app/backup/backup_services.h"
#include "app/encryption/whole_file_work.h"
#include "app/engine/backup/default_backup_driver.h"
#include "app/engine/engine_hooks.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping_database.h"
#include "app/provider_sign_in_integration.h"
#include "app/schedule/scheduler_view_model.h"
#include "app/services/app_logger.h"
#include "app/services/app_properties.h"
#include "app/services/cleanup/cleanup_manager.h"
#include "app/services/headless_mode.h"
#include "app/services/launch/launch_mode.h"
#include "app/services/network/transfer_engine.h"
#include "app/services/run_environment.h"
#include "app/shell/app_delegate.h"
#include "app/shell/icon_set.h"
#include "app/shell/sign_in_integration.h"
#include "app/shell/single_instance_server.h"
#include "app/termination_signals.h"
#include "core/clock.h"
#include "core/platform/application_instance.h"
#include "core/platform/owned_temporary_files.h"
#include "core/platform/shared_defaults.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QThreadPool>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Tarnwick_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Tarnwick_RestorePlugin)
Q_IMPORT_QML_PLUGIN(Tarnwick_BackupPlugin)
Q_IMPORT_QML_PLUGIN(Tarnwick_ReportsPlugin)
Q_IMPORT_QML_PLUGIN(Tarnwick_SchedulePlugin)
Q_IMPORT_QML_PLUGIN(Tarnwick_SettingsPlugin)

using namespace tarnwick;

namespace {

// Hands this launch to the running application; true when it took it (this process then just ends).
bool forwardToRunningInstance(const ApplicationInstance::Request& request, int* exitCode)
{
    switch (ApplicationInstance::forward(request)) {
    case ApplicationInstance::ForwardResult::delivered:
        *exitCode = 0;
        return true;
    case ApplicationInstance::ForwardResult::noAnswer:
        std::fputs("tarnwick: another Tarnwick is running but did not answer\n", stderr);
        *exitCode = 1;
        return true;
    case ApplicationInstance::ForwardResult::notRunning:
        break;
    }
    return false;
}

QList<QUrl> urlArguments(const QStringList& arguments)
{
    QList<QUrl> urls;
    for (const QString& argument : arguments.mid(1)) {
        if (argument.startsWith(u'-'))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            urls.append(url);
    }
    return urls;
}

// Encrypted copies and staging files that programs no longer running left behind (a crash, kill -9) go at start.
void sweepAbandonedTemporaryFiles()
{
    QThreadPool::globalInstance()->start([] {
        const int removed = OwnedTemporaryFiles::sweepAbandoned();
        if (removed > 0)
            AppLogger::log(QStringLiteral("[TemporaryFiles] Removed %1 temporary files left by programs that no "
                                          "longer run")
                               .arg(removed),
                LogLevel::Info);
    });
}

void applyUploadTimeoutProperty()
{
    const std::optional<QString> configured
        = AppProperties::string(QString::fromLatin1(AppProperties::uploadTimeoutSecondsKey));
    bool valid = false;
    const double seconds = configured ? configured->toDouble(&valid) : 0.0;
    if (valid && seconds > 0)
        DefaultBackupDriver::uploadTimeout = std::chrono::milliseconds(qRound64(seconds * 1000));
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    LaunchMode::setProcessContext(arguments, environment);
    AppLogger::setProgramIdentity(AppLogger::Program::Application);

    const ApplicationInstance::Request request { arguments.mid(1),
        environment.value(QString(LaunchMode::headlessVariable)) == QLatin1String("1") };
    int exitCode = 0;
    if (forwardToRunningInstance(request, &exitCode))
        return exitCode;

    // The mode is decided before the first log line, so a headless launch writes to the headless log.
    if (!isRunningForPreviews())
        LaunchMode::checkHelperLaunchHandshake(
            arguments, environment, SharedDefaults::appGroup(), Clock::shared().now());

    // A headless job needs no display; one started where there is none still runs.
    if (isHeadlessMode.load() && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setOrganizationDomain(QStringLiteral("quorvane.com"));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(IconSet::applicationIcon());
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    SingleInstanceServer instanceServer;
    if (instanceServer.listen() == SingleInstanceServer::ListenResult::anotherInstanceRuns
        && forwardToRunningInstance(request, &exitCode))
        return exitCode;

    installEngineHooks();
    applyUploadTimeoutProperty();
    TransferEngine::install();
    // Quitting mid-upload or mid-restore stops the encryption of whole files at once and removes what they leave.
    WholeFileWork::stopWhenApplicationQuits();
    sweepAbandonedTemporaryFiles();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    AppDelegate delegate(&engine);
    delegate.setSignInIntegration(new ProviderSignInIntegration());
    // The backup screen's view model registers here so that scheduled backups can run in the window.
    BackupServices::installApplicationRegistration([](QObject* viewModel) {
        if (AppDelegate* shared = AppDelegate::shared())
            shared->setBackupViewModel(viewModel);
    });
    delegate.setHeadlessJobs(new ApplicationHeadlessJobs(delegate.signIn()));
    // The one schedule model, made when the window first needs it, shared by the backup and schedule screens.
    delegate.setSchedulerViewModelFactory([] { return static_cast<QObject*>(&SchedulerViewModel::shared()); });

    CleanupManager::installHooks({
        .signOutAllProviders = [&delegate] { return delegate.signIn().signOutOfAllProviders(); },
        .clearVaultMigrationMarkers = [] { VaultManager::clearMigrationMarkers(); },
        .closeMappingDatabase =
            [] {
                if (FileMappingDatabase* database = FileMappingDatabase::shared())
                    database->close();
            },
        .unregisterLoginItem = {},
        .removeItem = {},
        .keychain = nullptr,
    });

    QObject::connect(
        &instanceServer, &SingleInstanceServer::requestReceived, &delegate, &AppDelegate::handleInstanceRequest);
    TerminationSignals signals;
    QObject::connect(&signals, &TerminationSignals::terminationRequested, &application, [](int signalNumber) {
        AppLogger::log(
            QStringLiteral("[AppDelegate] Quitting on signal ") + QString::number(signalNumber), LogLevel::Info);
        QCoreApplication::quit();
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);

    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    if (const QList<QUrl> urls = urlArguments(arguments); !urls.isEmpty())
        delegate.openURLs(urls);
    return application.exec();
}
