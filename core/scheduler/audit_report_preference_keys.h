#pragma once

#include <QString>

namespace tarnwick {

// The audit-report keys of the App Group preferences, shared by the application's audit engine and the scheduler
// helper.
struct AuditReportPreferenceKeys {
    static inline const QString enabled = QStringLiteral("auditReports.enabled");
    // A raw value of BackupAuditReportFrequency.
    static inline const QString frequency = QStringLiteral("auditReports.frequency");
    // 1 = Sunday … 7 = Saturday; a stored 0 reads as 1.
    static inline const QString weekday = QStringLiteral("auditReports.weekday");
    static inline const QString hour = QStringLiteral("auditReports.hour");
    static inline const QString minute = QStringLiteral("auditReports.minute");
    // Completion time of the last audit report that did not fail.
    static inline const QString lastRunAt = QStringLiteral("auditReports.lastRunAt");
    static inline const QString lastDeferredReason = QStringLiteral("auditReports.lastDeferredReason");
    static inline const QString generationInProgress = QStringLiteral("auditReports.generationInProgress");
    static inline const QString generationPhase = QStringLiteral("auditReports.generationPhase");
    static inline const QString generationRevisionDone = QStringLiteral("auditReports.generationRevisionDone");
    static inline const QString generationRevisionTotal = QStringLiteral("auditReports.generationRevisionTotal");
    static inline const QString generationLastProgressAt = QStringLiteral("auditReports.generationLastProgressAt");
    // The helper's launch handshake for a headless audit.
    static inline const QString launchingHeadless = QStringLiteral("auditReports.launchingHeadless");
    static inline const QString launchingHeadlessAt = QStringLiteral("auditReports.launchingHeadlessAt");
    static inline const QString headlessColdLaunchPending = QStringLiteral("auditReports.headlessColdLaunchPending");

    static constexpr int defaultHour = 2;
    static constexpr int defaultMinute = 0;
};

} // namespace tarnwick
