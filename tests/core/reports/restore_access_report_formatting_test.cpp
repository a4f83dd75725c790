#include "core/reports/restore_access_report_formatting.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using Formatting = RestoreAccessReportFormatting;

namespace {

std::optional<QString> notes(const char* text)
{
    return QString::fromUtf8(text);
}

BackupReport reportWithNotes(std::optional<QString> text)
{
    return BackupReport(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), true, 0, 0, 0, {}, {}, std::move(text),
        false, ReportKind::backup, std::nullopt, std::nullopt);
}

} // namespace

TEST(RestoreAccessReportFormatting, AppendsOneMarkerForTheRun)
{
    EXPECT_EQ(Formatting::appendMarker(QStringLiteral("Manual Backup"), 5, 0), QStringLiteral("Manual Backup"));
    EXPECT_EQ(Formatting::appendMarker(QStringLiteral("Manual Backup"), 0, 0), QStringLiteral("Manual Backup"));
    EXPECT_EQ(Formatting::appendMarker(QStringLiteral("Scheduled Backup (Headless)"), 0, 4),
        QStringLiteral("Scheduled Backup (Headless)|restore-access:all-skipped"));
    EXPECT_EQ(Formatting::appendMarker(QStringLiteral("Manual Backup"), 1, 2),
        QStringLiteral("Manual Backup|restore-access:partial:2"));
}

TEST(RestoreAccessReportFormatting, SummaryMessages)
{
    EXPECT_EQ(Formatting::summaryMessage(0, 0), QString());
    EXPECT_EQ(Formatting::summaryMessage(3, 0), QString());
    EXPECT_EQ(
        Formatting::summaryMessage(0, 2), QStringLiteral("Backup skipped \u2014 restore folder access in Tarnwick."));
    EXPECT_EQ(Formatting::summaryMessage(1, 1),
        QStringLiteral("Backup completed for 1 folder. 1 folder skipped \u2014 restore access in Tarnwick."));
    EXPECT_EQ(Formatting::summaryMessage(3, 1),
        QStringLiteral("Backup completed for 3 folders. 1 folder skipped \u2014 restore access in Tarnwick."));
    // The em dash as UTF-8 bytes E2 80 94.
    EXPECT_TRUE(Formatting::summaryMessage(0, 1).toUtf8().contains("\xE2\x80\x94"));
}

TEST(RestoreAccessReportFormatting, PartialSkippedCountTable)
{
    struct Case {
        const char* notes;
        std::optional<qint64> expected;
    };
    const std::vector<Case> cases {
        { "Backup|restore-access:partial:12|extra", 12 },
        { "Backup|restore-access:partial:+3", 3 },
        { "Backup|restore-access:partial:|7", 7 },
        { "Backup|restore-access:partial:0", std::nullopt },
        { "Backup|restore-access:partial:-2", std::nullopt },
        { "Backup|restore-access:partial:7x", std::nullopt },
        { "Backup|restore-access:partial: 7", std::nullopt },
        { "Backup|restore-access:partial:", std::nullopt },
        { "Backup|restore-access:partial:+", std::nullopt },
        { "Backup|restore-access:partial:99999999999999999999", std::nullopt },
        { "Backup|Restore-Access:partial:2", std::nullopt },
        { "All files up to date", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notes);
        EXPECT_EQ(Formatting::partialSkippedCount(notes(c.notes)), c.expected);
    }
    EXPECT_EQ(Formatting::partialSkippedCount(std::nullopt), std::nullopt);
}

TEST(RestoreAccessReportFormatting, StatusAndTitlesFollowTheMarker)
{
    struct Case {
        std::optional<QString> notes;
        bool needsAccess;
        std::optional<QString> status;
        QString failedTitle;
        std::optional<QString> decorated;
    };
    const QString allSkipped = QStringLiteral("Backup skipped \u2014 restore folder access in Tarnwick.");
    const std::vector<Case> cases {
        { QStringLiteral("Scheduled Backup|restore-access:all-skipped"), true, allSkipped,
            QStringLiteral("Folders needing Restore Access (2)"),
            QStringLiteral("Backup \u2013 Skipped \u2014 restore folder access") },
        { QStringLiteral("Manual Backup|restore-access:partial:1"), true,
            QStringLiteral("1 folder skipped \u2014 restore access in Tarnwick."),
            QStringLiteral("Folders needing Restore Access (2)"),
            QStringLiteral("Backup \u2013 1 folder skipped \u2014 restore access") },
        { QStringLiteral("Manual Backup|restore-access:partial:2"), true,
            QStringLiteral("2 folders skipped \u2014 restore access in Tarnwick."),
            QStringLiteral("Folders needing Restore Access (2)"),
            QStringLiteral("Backup \u2013 2 folders skipped \u2014 restore access") },
        // Both markers: the all-skipped wording wins.
        { QStringLiteral("x|restore-access:partial:3|restore-access:all-skipped"), true, allSkipped,
            QStringLiteral("Folders needing Restore Access (2)"),
            QStringLiteral("Backup \u2013 Skipped \u2014 restore folder access") },
        { QStringLiteral("All files up to date"), false, std::nullopt, QStringLiteral("Failed files (2)"),
            std::nullopt },
        { QStringLiteral("x|RESTORE-ACCESS:ALL-SKIPPED"), false, std::nullopt, QStringLiteral("Failed files (2)"),
            std::nullopt },
        { std::nullopt, false, std::nullopt, QStringLiteral("Failed files (2)"), std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notes.value_or(QStringLiteral("(no notes)")).toStdString());
        EXPECT_EQ(Formatting::needsRestoreAccess(c.notes), c.needsAccess);
        EXPECT_EQ(Formatting::statusText(c.notes), c.status);
        EXPECT_EQ(Formatting::failedListTitle(c.notes, 2), c.failedTitle);
        EXPECT_EQ(Formatting::decoratedTitle(reportWithNotes(c.notes), QStringLiteral("Backup")), c.decorated);
    }
    EXPECT_EQ(Formatting::failedListTitle(notes("All files up to date"), 0), QStringLiteral("Failed files (0)"));
}
