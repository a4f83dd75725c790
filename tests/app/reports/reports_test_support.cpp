/*
 * Builds the recording service bundles and the fixed report fixtures that the report tests share.
 * ReportScreenRecorder's callbacks capture the recorder itself, appending to its lists and reading
 * its fields, so the recorder must outlive any view model built from them; a test sets a field
 * before the call it affects and checks the lists afterwards. auditServices reuses services() for
 * its screen part. holdRootToFilePermissions drops, for the calling thread, the capabilities that
 * let root read and write past file permissions.
 */
#include "reports_test_support.h"

#include <QTimeZone>

#include <QCoroTimer>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::test {

namespace {

// Stands in for the save panel's answer: while *held is true it polls every 5 ms, then answers
// path; the flag is shared, so a test can flip it while the coroutine is still waiting.
QCoro::Task<std::optional<QString>> answer(std::shared_ptr<bool> held, std::optional<QString> path)
{
    while (*held)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return path;
}

} // namespace

ReportScreenServices ReportScreenRecorder::services()
{
    ReportScreenServices services;
    // Each toast is recorded as message, success or failure, and seconds joined by bars, for
    // example "Audit report exported|success|2"; a duration of 2.5 is recorded as 2.5.
    services.showToast = [this](const QString& message, bool isSuccess, double seconds) {
        toasts.append(QStringLiteral("%1|%2|%3").arg(message, isSuccess ? u"success" : u"failure").arg(seconds));
    };
    services.dateFormat = [this] { return dateFormat; };
    services.openURL = [this](const QUrl& url) { opened.append(url); };
    // The view models present into this overlay, which the tests then check and dismiss.
    services.overlay = &overlay;
    services.followsPreferenceChanges = false;
    return services;
}

AuditReportsServices ReportScreenRecorder::auditServices()
{
    AuditReportsServices services;
    services.screen = this->services();
    // Every offered name is recorded; the answer is chosenPath as it stands when the panel opens,
    // since answer() takes it by value.
    services.chooseSaveLocation = [this](QString suggestedName) {
        offeredNames.append(suggestedName);
        return answer(panelHeld, chosenPath);
    };
    services.now = [this] { return now; };
    services.pollInterval = std::chrono::milliseconds(50);
    return services;
}

BackupReport activityReport(qint64 uploaded, qint64 failed, bool viewed, std::optional<QString> notes,
    std::optional<ReportKind> kind, QStringList failedFiles)
{
    // Succeeded exactly when no file failed; each call gets a fresh id but the same date,
    // 2026-03-04 18:05 UTC, and the same source folder.
    return BackupReport(QUuid::createUuid(), QDateTime(QDate(2026, 3, 4), QTime(18, 5), QTimeZone::utc()), failed == 0,
        uploaded, 0, failed, std::move(failedFiles), { QStringLiteral("/home/u/Documents") }, std::move(notes), viewed,
        kind, std::nullopt, std::nullopt);
}

BackupAuditReport auditReport(
    const QString& id, const QDateTime& completedAt, int files, BackupAuditReportStatus status, bool viewed)
{
    BackupAuditReport report;
    report.id = id;
    report.snapshotCutoff = completedAt.addSecs(-3600);
    report.inventoryCompletedAt = completedAt.addSecs(-60);
    report.reportCompletedAt = completedAt;
    report.status = status;
    report.frequencyLabel = QStringLiteral("Every week");
    report.disclaimer = QStringLiteral("This report shows the backup content.");
    report.viewed = viewed;
    BackupAuditReportBookmark bookmark { QStringLiteral("Documents"), 0, 0, {} };
    for (int index = 0; index < files; ++index) {
        const QString name = index == 0 ? QStringLiteral("=SUM(A1).txt") : QStringLiteral("file-%1.txt").arg(index);
        BackupAuditReportFile file { QStringLiteral("F%1").arg(index), name, name,
            QStringLiteral("/home/u/Documents/") + name, {} };
        // Versions are added newest first: rev-2, dated two days before completion with value 200,
        // then rev-1, one day before with value 100.
        for (int version = 2; version >= 1; --version) {
            file.versions.append(BackupAuditReportVersion { QStringLiteral("rev-%1").arg(version),
                QStringLiteral("Version %1").arg(version), file.remoteFileID, qint64(100 * version),
                completedAt.addDays(-version), BackupAuditEncryptionDisplay::notEncrypted });
        }
        bookmark.files.append(file);
    }
    bookmark.fileCount = files;
    // Two versions per file, so 3 files give 6 versions; 0 files still leave one empty bookmark
    // and totalBookmarks at 1.
    bookmark.versionCount = 2 * files;
    report.bookmarks = { bookmark };
    report.totalBookmarks = 1;
    report.totalFiles = files;
    report.totalVersions = 2 * files;
    return report;
}

bool holdRootToFilePermissions()
{
    // Reads the thread's current sets first, so only the three overrides are cleared and every
    // other capability is written back unchanged.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // All three capability numbers are below 32, so they sit in data[0]; once they are removed
    // from the permitted set, this thread cannot raise them again.
    const __u32 overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    data[0].effective &= ~overrides;
    data[0].permitted &= ~overrides;
    data[0].inheritable &= ~overrides;
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace tarnwick::test
