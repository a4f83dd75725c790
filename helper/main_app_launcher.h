#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::helper {

// The application as the helper sees it: the "tarnwick" program beside "tarnwick-helper", which it starts, and the
// application's own single-instance socket, which tells whether it runs.
class MainAppLauncher {
public:
    // The program beside this one.
    MainAppLauncher();
    MainAppLauncher(QString applicationPath, QProcessEnvironment environment);

    static QString defaultApplicationPath();

    const QString& applicationPath() const { return m_applicationPath; }

    // Asks the application's single-instance socket, never the process list: a process named like the application
    // is not necessarily it.
    bool isRunning() const;

    // Starts the application on its own, with this process's environment; a headless start adds
    // TARNWICK_HEADLESS=1, an interactive one leaves it out. Answers the reason when it could not be started.
    std::optional<QString> open(const QStringList& arguments, bool headless) const;

private:
    QString m_applicationPath;
    QProcessEnvironment m_environment;
};

} // namespace tarnwick::helper
