#include "app/services/notifications/notification_helper.h"

#include "app/services/active_provider.h"
#include "app/services/app_logger.h"
#include "app/services/notifications/desktop_notifier.h"

#include <QUuid>

#include <atomic>

namespace tarnwick {

namespace {
std::atomic<DesktopNotifier*> replacement { nullptr };

DesktopNotifier& notifier()
{
    DesktopNotifier* chosen = replacement.load();
    return chosen ? *chosen : DesktopNotifier::shared();
}
} // namespace

void NotificationHelper::setNotifierForTesting(DesktopNotifier* notifier)
{
    replacement.store(notifier);
}

void NotificationHelper::postReauthNotification(const std::optional<QString>& providerName)
{
    const QString provider = providerName ? *providerName : ActiveProvider::displayName();
    const QString body = QStringLiteral("Your ") + provider
        + QStringLiteral(" session has expired. Please open Tarnwick and sign in again to resume backups.");
    notifier().notify(QString::fromLatin1(reauthIdentifier), QStringLiteral("Tarnwick Authentication Failed"), body,
        [](std::optional<QString> error) {
            if (error)
                AppLogger::log(
                    QStringLiteral("[NotificationHelper] Failed to add notification: ") + *error, LogLevel::Error);
            else
                AppLogger::log(QStringLiteral("[NotificationHelper] Re-auth notification scheduled"), LogLevel::Info);
        });
}

void NotificationHelper::postRestoreAccessNotification(const QString& body)
{
    const QString identifier
        = QLatin1String(restoreAccessIdentifierPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    notifier().notify(identifier, QStringLiteral("Tarnwick"), body, [](std::optional<QString> error) {
        if (error)
            AppLogger::log(QStringLiteral("[NotificationHelper] Failed to add restore-access notification: ") + *error,
                LogLevel::Error);
        else
            AppLogger::log(QStringLiteral("[NotificationHelper] Restore-access notification sent"), LogLevel::Info);
    });
}

} // namespace tarnwick
