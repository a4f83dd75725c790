#include "helper/main_app_launcher.h"

#include "app/services/launch/launch_mode.h"
#include "core/platform/application_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace tarnwick::helper {

MainAppLauncher::MainAppLauncher()
    : MainAppLauncher(defaultApplicationPath(), QProcessEnvironment::systemEnvironment())
{
}

MainAppLauncher::MainAppLauncher(QString applicationPath, QProcessEnvironment environment)
    : m_applicationPath(std::move(applicationPath))
    , m_environment(std::move(environment))
{
}

QString MainAppLauncher::defaultApplicationPath()
{
    const QString directory
        = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return directory + QStringLiteral("/tarnwick");
}

bool MainAppLauncher::isRunning() const
{
    return ApplicationInstance::isRunning();
}

std::optional<QString> MainAppLauncher::open(const QStringList& arguments, bool headless) const
{
    // The whole environment goes along: without the display, the session bus and HOME the application could
    // neither start nor find the user's files.
    QProcessEnvironment environment = m_environment;
    const QString headlessVariable(LaunchMode::headlessVariable);
    if (headless)
        environment.insert(headlessVariable, QStringLiteral("1"));
    else
        environment.remove(headlessVariable);

    QProcess process;
    process.setProgram(m_applicationPath);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached())
        return process.errorString();
    return std::nullopt;
}

} // namespace tarnwick::helper
