#pragma once

#include <QString>

namespace tarnwick {

// Named values of the shared core library; the rest of the library and the application take theirs from here.
// Durations are in seconds.
struct CoreTarnwickConstants {
    static constexpr double statusQueryTimeout = 10.0;
    static constexpr double sessionProbeTimeout = 8.0;
    static constexpr int maxFailedAttempts = 3;
    static constexpr double reconcileBaseDelay = 0.2;
    static constexpr int minimumSessionURLLength = 20;
    static constexpr double failedAttemptCooldown = 604800.0;
    static constexpr int maxRetryAttempts = 3;
    static constexpr double retryBaseDelay = 1.0;
    static constexpr double maxBackoffDelay = 60.0;
    struct JitterRange {
        double lower;
        double upper;
    };
    static constexpr JitterRange jitterRange { 0.1, 0.2 };
    static constexpr int reportRetentionDays = 90;
    static constexpr int maxStoredReports = 50;
    static constexpr double shimAckTimeout = 5.0;
    static constexpr double shimReconcileTimeout = 10.0;
    static inline const QString appGroupIdentifier = QStringLiteral("group.com.quorvane.Tarnwick");
    static inline const QString mainAppBundleIdentifier = QStringLiteral("com.quorvane.Tarnwick");
    static constexpr quint16 plistFilePermissions = 0644;
    static inline const QString posixLocaleIdentifier = QStringLiteral("en_US_POSIX");
    static inline const QString httpDateTimeZone = QStringLiteral("GMT");
};

} // namespace tarnwick
