#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

class DesktopNotifier;

// The two user notifications the application shows outside its windows: an expired sign-in, and folders of a
// backup whose access must be restored. Both return at once; the outcome is only logged.
class NotificationHelper {
public:
    NotificationHelper() = delete;

    static constexpr auto reauthIdentifier = "com.quorvane.Tarnwick.reauth";
    static constexpr auto restoreAccessIdentifierPrefix = "com.quorvane.Tarnwick.restoreAccess.";

    // Names `providerName`, or the provider in use when none is given.
    static void postReauthNotification(const std::optional<QString>& providerName = std::nullopt);
    static void postRestoreAccessNotification(const QString& body);

    // Tests route the notices to their own notifier; nullptr restores the desktop's.
    static void setNotifierForTesting(DesktopNotifier* notifier);
};

} // namespace tarnwick
