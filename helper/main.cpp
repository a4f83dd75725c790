// The tarnwick-helper program: the scheduler helper started at login. One copy per user; it runs until the session
// ends or it is stopped.

#include "helper/app_logger.h"
#include "helper/helper_app_delegate.h"
#include "helper/helper_instance_lock.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTimer>

#include <cstdio>

using namespace tarnwick;
using namespace tarnwick::helper;

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    // Decided before the first log line: a second copy must not rotate the log file the first one writes.
    HelperInstanceLock instanceLock;
    switch (instanceLock.tryAcquire()) {
    case HelperInstanceLock::Result::acquired:
        break;
    case HelperInstanceLock::Result::anotherHelperRuns:
        std::fputs("tarnwick-helper: Tarnwick Helper is already running\n", stderr);
        return 0;
    case HelperInstanceLock::Result::unavailable:
        std::fputs("tarnwick-helper: no private runtime folder; cannot make sure only one helper runs\n", stderr);
        break;
    }

    // Started where there is no display (a remote session), the helper still schedules; it only has no tray.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick Helper"));
    QApplication::setOrganizationDomain(QStringLiteral("quorvane.com"));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick-helper"));
    // No window keeps the helper alive; it is a background program.
    QApplication::setQuitOnLastWindowClosed(false);

    HelperAppDelegate delegate(HelperAppDelegate::Options::forThisProcess(arguments, environment));
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int status = application.exec();
    AppLogger::shared().waitUntilWritten();
    return status;
}
