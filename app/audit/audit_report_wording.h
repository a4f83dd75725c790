#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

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
    // "Fetching versions (<done>/<total>)…", the total at least 1; a progress 15 seconds old or more adds
    // " Updated <age> ago." ("2 minutes ago").
    static QString fetchingVersionsText(
        qint64 done, qint64 total, const std::optional<QDateTime>& lastProgressAt, const QDateTime& now);
    // How long before `now` a moment lay, in whole units of the largest that fits: "1 minute ago", "3 days ago".
    static QString relativeAgeText(const QDateTime& moment, const QDateTime& now);
    // "<files> Files · <versions> Versions"; the words stay plural whatever the counts.
    static QString filesVersionsCountText(qint64 files, qint64 versions);
    static QString disclaimerText(const QString& snapshotText, const QString& completedText);
    // The disclaimer with both dates in the user's date format.
    static QString disclaimer(const QDateTime& snapshotCutoff, const QDateTime& completedAt);
};

} // namespace tarnwick
