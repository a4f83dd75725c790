// How an activity report is shown: its severity and badge, the worst unread one, and what its row and its detail
// say about the run.

#include "app/reports/activity_report_presentation.h"
#include "app/reports/report_status_badge.h"
#include "core/reports/report_display_severity.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// Notes carry these markers after a bar: all-skipped means every folder was skipped, and partial:N
// counts the skipped folders, so twoSkipped and oneSkipped give the texts for 2 and for 1 folder.
const QString allSkipped = QStringLiteral("Backup|restore-access:all-skipped");
const QString twoSkipped = QStringLiteral("Backup|restore-access:partial:2|");
const QString oneSkipped = QStringLiteral("Backup|restore-access:partial:1|");
// no-folders marks a run with no folder chosen, which is shown as a skipped backup.
const QString noFolders = QStringLiteral("Scheduled Backup|no-folders");

// The defaults describe an unviewed, successful backup with no counts, failures or notes; each
// case sets only the fields it needs through designated initialisers.
struct ReportSpec {
    bool success = true;
    qint64 uploaded = 0;
    qint64 unchanged = 0;
    qint64 failed = 0;
    std::optional<QString> notes = std::nullopt;
    bool viewed = false;
    std::optional<ReportKind> kind = ReportKind::backup;
    QStringList failedFiles = {};
};

// Every report completes at 23:30:15 UTC on 5 March 2026 and includes two folders, so the date
// texts and folder counts below are fixed; the ID is new each time.
BackupReport made(const ReportSpec& spec)
{
    return BackupReport(QUuid::createUuid(), QDateTime(QDate(2026, 3, 5), QTime(23, 30, 15), QTimeZone::utc()),
        spec.success, spec.uploaded, spec.unchanged, spec.failed, spec.failedFiles,
        { QStringLiteral("/home/u/Documents"), QStringLiteral("/home/u/Photos") }, spec.notes, spec.viewed, spec.kind,
        std::nullopt, std::nullopt);
}

// Distinct paths in a fixed order, so checks can tell which entries were kept and in what order.
QStringList entries(int count)
{
    QStringList list;
    for (int index = 0; index < count; ++index)
        list.append(QStringLiteral("/home/u/file-%1.txt").arg(index));
    return list;
}

} // namespace

// Traced from the cases: the all-skipped marker gives a warning whatever the flag and counts; the
// partial marker gives a warning on success and an error otherwise; uploads with failures give a
// warning whatever the flag; anything else follows the success flag. The order shows in "some
// folders skipped, not a success": uploads 3 and failures 2 alone would give a warning, but the
// partial marker is checked first and makes it an error.
TEST(ReportDisplaySeverity, TheFirstRuleThatHoldsDecidesAndTheBadgeFollows)
{
    struct Case {
        const char* label;
        ReportSpec report;
        ReportDisplaySeverity severity;
        QString symbol;
        // The trailing underscore is there because label already holds the case's name.
        QString label_;
    };
    const std::vector<Case> cases {
        { "a clean backup", { .success = true, .uploaded = 12 }, ReportDisplaySeverity::success,
            QStringLiteral("checkmark.circle.fill"), QStringLiteral("Success") },
        { "nothing done, not a success", { .success = false }, ReportDisplaySeverity::error,
            QStringLiteral("xmark.octagon.fill"), QStringLiteral("Failed") },
        { "uploads and failures", { .success = false, .uploaded = 5, .failed = 2 }, ReportDisplaySeverity::warning,
            QStringLiteral("questionmark.circle.fill"), QStringLiteral("Partial failure") },
        { "uploads and failures, called a success", { .success = true, .uploaded = 5, .failed = 2 },
            ReportDisplaySeverity::warning, QStringLiteral("questionmark.circle.fill"),
            QStringLiteral("Partial failure") },
        { "failures without uploads follow the flag (off)", { .success = false, .failed = 3 },
            ReportDisplaySeverity::error, QStringLiteral("xmark.octagon.fill"), QStringLiteral("Failed") },
        { "failures without uploads follow the flag (on)", { .success = true, .failed = 3 },
            ReportDisplaySeverity::success, QStringLiteral("checkmark.circle.fill"), QStringLiteral("Success") },
        { "every folder skipped, not a success", { .success = false, .failed = 2, .notes = allSkipped },
            ReportDisplaySeverity::warning, QStringLiteral("exclamationmark.triangle.fill"),
            QStringLiteral("Restore access required") },
        { "every folder skipped, a success", { .success = true, .uploaded = 4, .notes = allSkipped },
            ReportDisplaySeverity::warning, QStringLiteral("exclamationmark.triangle.fill"),
            QStringLiteral("Restore access required") },
        { "some folders skipped, a success", { .success = true, .uploaded = 1, .failed = 2, .notes = twoSkipped },
            ReportDisplaySeverity::warning, QStringLiteral("questionmark.circle.fill"),
            QStringLiteral("Partial failure") },
        { "some folders skipped, not a success", { .success = false, .uploaded = 3, .failed = 2, .notes = twoSkipped },
            ReportDisplaySeverity::error, QStringLiteral("xmark.octagon.fill"), QStringLiteral("Failed") },
        { "a skip count of 0 is no marker", { .success = true, .notes = QStringLiteral("|restore-access:partial:0|") },
            ReportDisplaySeverity::success, QStringLiteral("checkmark.circle.fill"), QStringLiteral("Success") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const BackupReport report = made(c.report);
        EXPECT_EQ(ReportDisplaySeverities::severity(report), c.severity);
        // The badge's symbol does not follow from the severity alone: both marker cases are
        // warnings, but all-skipped gets the triangle and a partial skip gets the question mark.
        const StatusBadgeAppearance badge = StatusBadgeAppearance::of(report);
        EXPECT_EQ(badge.severity, c.severity);
        EXPECT_EQ(badge.symbol, c.symbol);
        EXPECT_EQ(badge.accessibilityLabel, c.label_);
    }
}

TEST(ReportDisplaySeverity, TheWorstUnviewedReportCountsAndViewedOnesNever)
{
    // viewedError is an error that must never count, because it was viewed.
    const BackupReport viewedError = made({ .success = false, .viewed = true });
    const BackupReport unviewedWarning = made({ .uploaded = 1, .failed = 1 });
    const BackupReport unviewedSuccess = made({ .uploaded = 1 });
    const BackupReport unviewedError = made({ .success = false });
    struct Case {
        const char* label;
        QList<BackupReport> reports;
        std::optional<ReportDisplaySeverity> worst;
    };
    // worstUnviewed gives no value when nothing is unviewed; otherwise it gives the highest of
    // error, warning and success among the unviewed reports, in any order.
    const std::vector<Case> cases {
        { "none", {}, std::nullopt },
        { "only viewed ones, an error among them", { viewedError }, std::nullopt },
        { "a viewed error, an unviewed warning and success", { viewedError, unviewedWarning, unviewedSuccess },
            ReportDisplaySeverity::warning },
        { "an unviewed error outweighs them", { viewedError, unviewedWarning, unviewedSuccess, unviewedError },
            ReportDisplaySeverity::error },
        { "order does not matter", { unviewedError, unviewedSuccess }, ReportDisplaySeverity::error },
        { "successes only", { unviewedSuccess, unviewedSuccess }, ReportDisplaySeverity::success },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ReportDisplaySeverities::worstUnviewed(c.reports), c.worst);
    }
}

// The number in the title is capped at 10, while the list holds up to 50 entries: 37 entries give
// a title of 10 and list all 37, and 80 entries list only the first 50. With no entries the title
// is empty, and a partial-skip marker turns the group into the folders needing restored access.
TEST(ActivityReportRow, TheFailedGroupCountsAtMostTenAndListsAtMostFifty)
{
    struct Case {
        const char* label;
        int entries;
        std::optional<QString> notes;
        QString title;
        int listed;
    };
    const std::vector<Case> cases {
        { "none", 0, std::nullopt, QString(), 0 },
        { "two", 2, std::nullopt, QStringLiteral("Failed files (2)"), 2 },
        { "ten", 10, std::nullopt, QStringLiteral("Failed files (10)"), 10 },
        { "37", 37, std::nullopt, QStringLiteral("Failed files (10)"), 37 },
        { "80", 80, std::nullopt, QStringLiteral("Failed files (10)"), 50 },
        { "folders needing their access restored", 2, twoSkipped, QStringLiteral("Folders needing Restore Access (2)"),
            2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // failed always equals the number of entries here, so the cap is the only reason the
        // title's number can differ from the entry count.
        const QVariantMap row = ActivityReportPresentation::row(
            made({ .uploaded = 1, .failed = c.entries, .notes = c.notes, .failedFiles = entries(c.entries) }),
            QStringLiteral("YMD"));
        EXPECT_EQ(row.value(QStringLiteral("failedGroupTitle")).toString(), c.title);
        const QStringList listed = row.value(QStringLiteral("failedEntries")).toStringList();
        EXPECT_EQ(listed.size(), c.listed);
        // mid(0, listed) takes the first entries up to the listed count, so the row keeps the
        // start of the list in its order.
        EXPECT_EQ(listed, entries(c.entries).mid(0, c.listed)) << "the first ones, in order";
    }
}

// Each count's text is empty when the count is zero, except the uploaded one, which always shows;
// unchanged and failed carry a bullet. A partial-skip marker replaces the failed text with the
// skipped-folder sentence, singular for one folder, and the all-skipped and no-folders markers
// fill allSkippedText instead.
TEST(ActivityReportRow, WhatTheRowSaysOfTheRun)
{
    const QString link = QStringLiteral("https://drive.google.com/drive/folders/abc");
    struct Case {
        const char* label;
        ReportSpec report;
        QString content;
        QStringList counts; // uploaded, unchanged, failed, restore-access text
        QString allSkippedText;
        QString exportLink;
        bool legacyExport;
    };
    // An export's link comes from its notes through firstLink, so a note holding another scheme
    // leaves the link empty. A report without a kind counts as an export only when its notes hold
    // "Exported to Drive" with that capitalisation and nothing was uploaded; legacyExport marks
    // that case. An old entry with an upload is shown as counts but still gets the link.
    const std::vector<Case> cases {
        { "5 uploaded", { .uploaded = 5 }, QStringLiteral("counts"),
            { QStringLiteral("Uploaded: 5"), QString(), QString(), QString() }, QString(), QString(), false },
        { "3 unchanged", { .unchanged = 3 }, QStringLiteral("counts"),
            { QStringLiteral("Uploaded: 0"), QStringLiteral("• Unchanged: 3"), QString(), QString() }, QString(),
            QString(), false },
        { "2 failed", { .uploaded = 5, .failed = 2 }, QStringLiteral("counts"),
            { QStringLiteral("Uploaded: 5"), QString(), QStringLiteral("• Failed: 2"), QString() }, QString(),
            QString(), false },
        { "two folders skipped", { .uploaded = 5, .failed = 2, .notes = twoSkipped }, QStringLiteral("counts"),
            { QStringLiteral("Uploaded: 5"), QString(), QString(),
                QStringLiteral("2 folders skipped — restore access in Tarnwick.") },
            QString(), QString(), false },
        { "one folder skipped", { .uploaded = 5, .failed = 1, .notes = oneSkipped }, QStringLiteral("counts"),
            { QStringLiteral("Uploaded: 5"), QString(), QString(),
                QStringLiteral("1 folder skipped — restore access in Tarnwick.") },
            QString(), QString(), false },
        { "every folder skipped", { .success = false, .failed = 2, .notes = allSkipped }, QStringLiteral("counts"),
            { QStringLiteral("Uploaded: 0"), QString(), QString(), QString() },
            QStringLiteral("Backup skipped — restore folder access in Tarnwick."), QString(), false },
        { "no folder chosen", { .success = false, .notes = noFolders }, QStringLiteral("counts"),
            { QStringLiteral("Uploaded: 0"), QString(), QString(), QString() },
            QStringLiteral("Backup skipped — no folders are chosen for backup on this account."), QString(), false },
        { "a failed count without entries", { .success = false, .failed = 3 }, QStringLiteral("counts"),
            { QStringLiteral("Uploaded: 0"), QString(), QStringLiteral("• Failed: 3"), QString() }, QString(),
            QString(), false },
        { "a restore", { .uploaded = 2, .kind = ReportKind::restore }, QStringLiteral("counts"),
            { QStringLiteral("Uploaded: 2"), QString(), QString(), QString() }, QString(), QString(), false },
        { "an export with its link",
            { .notes = QStringLiteral("Exported to Drive: ") + link, .kind = ReportKind::exportToDrive },
            QStringLiteral("export"), { QStringLiteral("Uploaded: 0"), QString(), QString(), QString() }, QString(),
            link, false },
        { "an export whose notes hold another scheme",
            { .notes = QStringLiteral("Exported to Drive: javascript:alert(1)"), .kind = ReportKind::exportToDrive },
            QStringLiteral("export"), { QStringLiteral("Uploaded: 0"), QString(), QString(), QString() }, QString(),
            QString(), false },
        { "an old export without a kind",
            { .notes = QStringLiteral("Exported to Drive: ") + link, .kind = std::nullopt }, QStringLiteral("export"),
            { QStringLiteral("Uploaded: 0"), QString(), QString(), QString() }, QString(), link, true },
        { "an old entry with an upload is a backup",
            { .uploaded = 1, .notes = QStringLiteral("Exported to Drive: ") + link, .kind = std::nullopt },
            QStringLiteral("counts"), { QStringLiteral("Uploaded: 1"), QString(), QString(), QString() }, QString(),
            link, false },
        { "the phrase in lower case is no export",
            { .notes = QStringLiteral("exported to drive"), .kind = std::nullopt }, QStringLiteral("counts"),
            { QStringLiteral("Uploaded: 0"), QString(), QString(), QString() }, QString(), QString(), false },
        { "a deletion", { .notes = QStringLiteral("/TarnwickBackup/Old"), .kind = ReportKind::deletion },
            QStringLiteral("deletion"), { QStringLiteral("Uploaded: 0"), QString(), QString(), QString() }, QString(),
            QString(), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every row uses YMD here; date texts are checked in the detail test.
        const QVariantMap row = ActivityReportPresentation::row(made(c.report), QStringLiteral("YMD"));
        EXPECT_EQ(row.value(QStringLiteral("content")).toString(), c.content);
        EXPECT_EQ(row.value(QStringLiteral("uploadedText")).toString(), c.counts[0]);
        EXPECT_EQ(row.value(QStringLiteral("unchangedText")).toString(), c.counts[1]);
        EXPECT_EQ(row.value(QStringLiteral("failedText")).toString(), c.counts[2]);
        EXPECT_EQ(row.value(QStringLiteral("restoreAccessText")).toString(), c.counts[3]);
        EXPECT_EQ(row.value(QStringLiteral("allSkippedText")).toString(), c.allSkippedText);
        EXPECT_EQ(row.value(QStringLiteral("exportLink")).toString(), c.exportLink);
        EXPECT_EQ(row.value(QStringLiteral("legacyExport")).toBool(), c.legacyExport);
    }
}

// The detail words its counts differently from the row, with "Files uploaded" and no bullets. It
// also lists all 200 failed entries, where the row would stop at 50.
TEST(ActivityReportDetail, TheRunSectionCountersAndTheFullFailedList)
{
    const QVariantMap detail = ActivityReportPresentation::detail(
        made({ .uploaded = 5, .unchanged = 3, .failed = 200, .failedFiles = entries(200) }), QStringLiteral("DMY"));
    // DMY puts the day first and keeps the seconds from the 23:30:15 completion.
    EXPECT_EQ(detail.value(QStringLiteral("dateText")).toString(), QStringLiteral("05-03-2026 23:30:15"));
    EXPECT_EQ(detail.value(QStringLiteral("content")).toString(), QStringLiteral("counts"));
    EXPECT_EQ(detail.value(QStringLiteral("uploadedText")).toString(), QStringLiteral("Files uploaded: 5"));
    EXPECT_EQ(detail.value(QStringLiteral("unchangedText")).toString(), QStringLiteral("Unchanged: 3"));
    EXPECT_EQ(detail.value(QStringLiteral("failedText")).toString(), QStringLiteral("Failed: 200"));
    EXPECT_EQ(detail.value(QStringLiteral("failedHeading")).toString(), QStringLiteral("Failed files:"));
    EXPECT_EQ(detail.value(QStringLiteral("failedEntries")).toStringList().size(), 200) << "the detail lists all";
    EXPECT_EQ(detail.value(QStringLiteral("includedFolders")).toStringList().size(), 2);

    // For an all-skipped run the detail's content is allSkipped, and the skip sentence goes in
    // restoreAccessText rather than allSkippedText as in the row; the failed text is empty even
    // though failed is 2, and the heading names folders instead of files.
    const QVariantMap skipped = ActivityReportPresentation::detail(
        made({ .success = false, .failed = 2, .notes = allSkipped, .failedFiles = entries(2) }), QStringLiteral("MDY"));
    // MDY puts the month first: 03-05-2026.
    EXPECT_EQ(skipped.value(QStringLiteral("dateText")).toString(), QStringLiteral("03-05-2026 23:30:15"));
    EXPECT_EQ(skipped.value(QStringLiteral("content")).toString(), QStringLiteral("allSkipped"));
    EXPECT_EQ(skipped.value(QStringLiteral("restoreAccessText")).toString(),
        QStringLiteral("Backup skipped — restore folder access in Tarnwick."));
    EXPECT_EQ(
        skipped.value(QStringLiteral("failedHeading")).toString(), QStringLiteral("Folders needing Restore Access:"));
    EXPECT_TRUE(skipped.value(QStringLiteral("failedText")).toString().isEmpty());

    // A run with no folder chosen is shown the same way as an all-skipped one, with its own
    // sentence.
    const QVariantMap nothingChosen
        = ActivityReportPresentation::detail(made({ .success = false, .notes = noFolders }), QStringLiteral("MDY"));
    EXPECT_EQ(nothingChosen.value(QStringLiteral("content")).toString(), QStringLiteral("allSkipped"));
    EXPECT_EQ(nothingChosen.value(QStringLiteral("restoreAccessText")).toString(),
        QStringLiteral("Backup skipped — no folders are chosen for backup on this account."));
}
