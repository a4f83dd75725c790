#pragma once

#include <QLatin1String>
#include <QString>

#include <chrono>

namespace tarnwick {

class SharedDefaults;

// Identifiers, cross-process notification names, shared preference keys, web pages and schedule constants that
// tie the application, its helper and the shared container together. The helper keeps its own copies of the names
// it shares; these values are the contract between the two programs.
class BackupConstants {
public:
    BackupConstants() = delete;

    // Identifiers, read from the application properties at every call.
    static QString appGroupIdentifier();
    static QString helperAppBundleIdentifier();
    static QString mainAppBundleIdentifier();

    // The shared (App Group) preferences, or the standard preferences when the container cannot be opened.
    // Opened afresh at each call; never hold on to it.
    static SharedDefaults& sharedDefaults();

    // Copies the upload tunables that only the standard preferences hold into the shared preferences, once per
    // standard preferences; values already shared are kept.
    static void migrateUploadSettingsToAppGroupIfNeeded();
    static constexpr QLatin1String uploadSettingsMigratedKey { "app.uploadSettingsMigratedToAppGroup" };

    // Cross-process notification names: the main identifier followed by a fixed suffix, built once per process.
    static const QString& runBackupDarwin();
    static const QString& runAuditReportDarwin();
    static const QString& schedulerPrefsChangedDarwin();
    static const QString& menuBarIconPreferenceChangedDarwin();
    static const QString& showReportsTabDarwin();
    static const QString& showMainWindowDarwin();
    static const QString& backupProcessDidFinishDarwin();
    static const QString& runBackupDistributed();

    // Shared preference keys.
    static constexpr QLatin1String schedulerModeKey { "scheduler.mode" };
    static constexpr QLatin1String schedulerRunAtLoadKey { "scheduler.runAtLoad" };
    static constexpr QLatin1String schedulerLastRunTimestampKey { "scheduler.lastRunTimestamp" };
    static constexpr QLatin1String schedulerHourKey { "scheduler.hour" };
    static constexpr QLatin1String schedulerMinuteKey { "scheduler.minute" };
    static constexpr QLatin1String schedulerWeekdayKey { "scheduler.weekday" };
    static constexpr QLatin1String schedulerCustomMinutesKey { "scheduler.customMinutes" };
    static constexpr QLatin1String schedulerCustomUnitKey { "scheduler.customUnit" };
    static constexpr QLatin1String schedulerLaunchingHeadlessKey { "scheduler.launchingHeadless" };
    static constexpr QLatin1String schedulerLaunchingHeadlessAtKey { "scheduler.launchingHeadlessAt" };
    static constexpr QLatin1String schedulerHeadlessColdLaunchPendingKey { "scheduler.headlessColdLaunchPending" };
    static constexpr QLatin1String auditReportsEnabledKey { "auditReports.enabled" };
    static constexpr QLatin1String auditReportsFrequencyKey { "auditReports.frequency" };
    static constexpr QLatin1String auditReportsHourKey { "auditReports.hour" };
    static constexpr QLatin1String auditReportsMinuteKey { "auditReports.minute" };
    static constexpr QLatin1String auditReportsWeekdayKey { "auditReports.weekday" };
    static constexpr QLatin1String auditReportsLastRunAtKey { "auditReports.lastRunAt" };
    static constexpr QLatin1String auditReportsGenerationInProgressKey { "auditReports.generationInProgress" };
    static constexpr QLatin1String auditReportsGenerationPhaseKey { "auditReports.generationPhase" };
    static constexpr QLatin1String auditReportsGenerationLastProgressAtKey { "auditReports.generationLastProgressAt" };
    static constexpr QLatin1String auditReportsGenerationRevisionDoneKey { "auditReports.generationRevisionDone" };
    static constexpr QLatin1String auditReportsGenerationRevisionTotalKey { "auditReports.generationRevisionTotal" };
    static constexpr QLatin1String auditReportsLastDeferredReasonKey { "auditReports.lastDeferredReason" };
    static constexpr QLatin1String auditReportsLaunchingHeadlessKey { "auditReports.launchingHeadless" };
    static constexpr QLatin1String auditReportsLaunchingHeadlessAtKey { "auditReports.launchingHeadlessAt" };
    static constexpr QLatin1String auditReportsHeadlessColdLaunchPendingKey {
        "auditReports.headlessColdLaunchPending"
    };
    static constexpr QLatin1String menuBarIconEnabledKey { "settings.menuBarIconEnabled" };

    // A launch handshake is honoured only while it is at most this old.
    static constexpr std::chrono::seconds handshakeMaxAge { 30 };

    // Pages of the maker's web site; the site's address is a setting of the build. Without a site (none configured,
    // or not an absolute web address) every page is an empty text, never a bare path, and hasWebsite() is false so
    // that the interface can hide its links.
    static bool hasWebsite();
    static QString websiteURL();
    static QString gettingStartedURL();
    static QString termsURL();
    static QString privacyURL();
    static QString acknowledgementsURL();

    static constexpr int defaultScheduleHour = 2;
    static constexpr int defaultScheduleMinute = 0;
    static constexpr int customHoursMinimum = 2;
    static constexpr int customHoursMaximum = 12;
    static constexpr int customMinutesMinimum = 30;
    static constexpr int customMinutesMaximum = 55;
    static constexpr int customHoursStep = 1;
    static constexpr int customMinutesStep = 5;
    static constexpr int hourlyIntervalSeconds = 3600;
    static constexpr int dailyIntervalSeconds = 86400;
    static constexpr int weeklyIntervalSeconds = 604800;
};

} // namespace tarnwick
