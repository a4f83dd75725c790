#pragma once

#include <QDateTime>
#include <QString>

namespace tarnwick {

// The fixed texts of audit jobs and reports.
class AuditReportWording {
public:
    AuditReportWording() = delete;

    // The progress text while a job is paused.
    static QString pausedText();
    // The disclaimer of a failure report.
    static QString failureText();
    // Stored as the deferral reason when a start is refused because a backup runs.
    static QString backupDeferralReason();
    // Stored as the deferral reason while audits wait for a sign-in or the network.
    static QString connectionDeferralReason();
    static QString cancellingText();
    // "Discovering files (<folders> folders, <files> files)…" with a single ellipsis character.
    static QString discoveringFilesText(qint64 folders, qint64 files);
    static QString disclaimerText(const QString& snapshotText, const QString& completedText);
    // The disclaimer with both dates in the user's date format.
    static QString disclaimer(const QDateTime& snapshotCutoff, const QDateTime& completedAt);
};

} // namespace tarnwick
