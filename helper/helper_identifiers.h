#pragma once

#include <QString>

namespace tarnwick::helper {

// How the helper finds the application it serves: the application's identifier and the App Group's, read from the
// program properties, and the six cross-process notification names derived from the application's identifier. The
// application builds the same names from its own identifier, so the two programs agree as long as the helper's
// "MainAppBundleIdentifier" is the application's identifier.
class HelperIdentifiers {
public:
    HelperIdentifiers() = delete;

    static constexpr auto defaultMainAppBundleIdentifier = "com.quorvane.Tarnwick";
    static constexpr auto defaultAppGroupIdentifier = "group.com.quorvane.Tarnwick";

    // Read at each call. A text value is used as it is, an empty one included; anything else gives the default.
    static QString resolveMainAppBundleIdentifier();
    static QString resolveAppGroupIdentifier();

    // Built once per process, on first use, from the identifier as it was then.
    static const QString& runBackupDarwinName();
    static const QString& runAuditReportDarwinName();
    static const QString& schedulerPrefsChangedDarwinName();
    static const QString& menuBarIconPreferenceChangedDarwinName();
    static const QString& showReportsTabDarwinName();
    static const QString& showMainWindowDarwinName();
};

} // namespace tarnwick::helper
