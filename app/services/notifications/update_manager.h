#pragma once

#include "app/services/notifications/update_checker.h"

#include <QObject>

#include <optional>

namespace tarnwick {

// Forwards the shell's "Check for Updates" command to the update checker and announces the answer. Has no
// checker in previews, where the command does nothing. Main thread.
class UpdateManager : public QObject {
    Q_OBJECT
public:
    static UpdateManager& shared();

    explicit UpdateManager(std::optional<UpdateChecker> checker, QObject* parent = nullptr);

    Q_INVOKABLE void checkForUpdates();

Q_SIGNALS:
    // `status` is an UpdateCheckResult::Status.
    void updateCheckFinished(int status, const QString& message, const QUrl& downloadURL);

private:
    QCoro::Task<void> runCheck();

    std::optional<UpdateChecker> m_checker;
};

} // namespace tarnwick
