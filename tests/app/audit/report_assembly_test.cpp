#include "app/audit/jobs/audit_report_assembler.h"
#include "tests/app/audit/support/audit_test_fixture.h"
#include "tests/support/fake_clock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using Catalog = BackupAuditBookmarkCatalog;

namespace {

const QDateTime cutoff(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());

BackupAuditFrozenRevisionRow row(const char* file, const char* revision, int day, const char* bookmark = "Docs",
    const char* label = "", std::optional<QString> identifier = std::nullopt, const char* name = nullptr)
{
    return BackupAuditFrozenRevisionRow { QString::fromLatin1(file), QString::fromLatin1(file),
        QString::fromLatin1(name ? name : file), std::move(identifier), QString::fromLatin1(bookmark),
        QString::fromLatin1(revision), QString::fromLatin1(label), 10,
        QDateTime(QDate(2025, 1, day), QTime(10, 0), QTimeZone::utc()), BackupAuditEncryptionDisplay::unknown };
}

class ReportAssemblyTest : public test::AuditTest {
protected:
    BackupAuditReport assemble(const QList<BackupAuditFrozenRevisionRow>& rows, int failed = 0)
    {
        return AuditReportAssembler::assembleReport(QStringLiteral("JOB"), cutoff, cutoff.addSecs(30),
            QStringLiteral("Every week"), rows, failed,
            { Catalog::Entry { QStringLiteral("Docs"), QStringLiteral("/u/Docs") } });
    }

    QStringList labels(const BackupAuditReportFile& file)
    {
        QStringList found;
        for (const BackupAuditReportVersion& version : file.versions)
            found.append(version.revisionID + u'=' + version.versionLabel);
        return found;
    }

    test::FakeClock clock { cutoff.addSecs(45) };
};

} // namespace

TEST_F(ReportAssemblyTest, StatusFollowsRowsAndFailures)
{
    struct Case {
        const char* label;
        QList<BackupAuditFrozenRevisionRow> rows;
        int failed;
        BackupAuditReportStatus status;
        int discovered;
        const char* warning;
    };
    const std::vector<Case> cases = {
        { "nothing frozen", {}, 0, BackupAuditReportStatus::empty, 3,
            "[WARN] [BackupAuditReport] warning: 3 files found but no revisions ≤ snapshot cutoff" },
        { "nothing frozen, files given up", {}, 2, BackupAuditReportStatus::empty, 3,
            "[WARN] [BackupAuditReport] completed with 2 skipped files" },
        { "rows and failures", { row("a", "r", 1) }, 1, BackupAuditReportStatus::partial, 3,
            "[WARN] [BackupAuditReport] completed with 1 skipped files" },
        { "rows only", { row("a", "r", 1) }, 0, BackupAuditReportStatus::completed, 3, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const qsizetype mark = logMark();
        AuditReportAssembler::logWarnings(c.discovered, c.failed, c.rows.size());
        const QString logged = logSince(mark);
        if (c.warning)
            EXPECT_TRUE(logged.contains(QString::fromUtf8(c.warning))) << logged.toStdString();
        else
            EXPECT_FALSE(logged.contains(QStringLiteral("[WARN]")));
        const BackupAuditReport report = assemble(c.rows, c.failed);
        EXPECT_EQ(report.status, c.status);
        EXPECT_EQ(report.inventoryCompletedAt, cutoff.addSecs(30));
        EXPECT_EQ(report.reportCompletedAt, clock.now());
        EXPECT_FALSE(report.viewed);
    }
    const BackupAuditReport empty = assemble({});
    EXPECT_EQ(empty.totalBookmarks + empty.totalFiles + empty.totalVersions, 0);
}

TEST_F(ReportAssemblyTest, VersionsNewestFirstWithTheirLabels)
{
    const BackupAuditReport report = assemble({ row("a", "old", 1), row("a", "new", 3), row("a", "mid", 2),
        row("b", "x", 1), row("b", "y", 2, "Docs", "Version 7"), row("b", "z", 3) });
    ASSERT_EQ(report.bookmarks.size(), 1);
    const BackupAuditReportBookmark& docs = report.bookmarks.first();
    EXPECT_EQ(labels(docs.files[0]),
        (QStringList {
            QStringLiteral("new=Version 3"), QStringLiteral("mid=Version 2"), QStringLiteral("old=Version 1") }));
    EXPECT_EQ(labels(docs.files[1]),
        (QStringList { QStringLiteral("z=Version 3"), QStringLiteral("y=Version 7"), QStringLiteral("x=Version 1") }));
    EXPECT_EQ(docs.versionCount, 6);
    EXPECT_EQ(report.totalVersions, 6);
}

TEST_F(ReportAssemblyTest, ARevisionFrozenTwiceIsListedOnce)
{
    const BackupAuditReport report = assemble({ row("a", "r1", 1), row("a", "r2", 2), row("a", "r1", 1) });
    EXPECT_EQ(report.totalVersions, 2);
    EXPECT_EQ(labels(report.bookmarks[0].files[0]),
        (QStringList { QStringLiteral("r2=Version 2"), QStringLiteral("r1=Version 1") }));
}

TEST_F(ReportAssemblyTest, RootsAndFilesInTheirOrders)
{
    const BackupAuditReport report = assemble({
        row("f10", "r", 1, "beta", "", std::nullopt, "File 10"),
        row("f2", "r", 1, "beta", "", std::nullopt, "File 2"),
        row("doc", "r", 1, "Docs", "", QStringLiteral("/u/Docs/zeta/a.txt"), "a.txt"),
        row("doc2", "r", 1, "Docs", "", QStringLiteral("/u/Docs/Alpha.txt"), "Alpha.txt"),
        row("a", "r", 1, "alpha"),
    });
    QStringList roots;
    for (const BackupAuditReportBookmark& bookmark : report.bookmarks)
        roots.append(bookmark.name);
    EXPECT_EQ(roots, (QStringList { QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("Docs") }));
    EXPECT_EQ(report.bookmarks[1].files[0].fileName, QStringLiteral("File 2"));
    EXPECT_FALSE(report.bookmarks[1].files[0].relativePath);
    EXPECT_EQ(report.bookmarks[2].files[0].relativePath, QStringLiteral("Alpha.txt"));
    EXPECT_EQ(report.bookmarks[2].files[1].relativePath, QStringLiteral("zeta/a.txt"));
    EXPECT_EQ(report.totalBookmarks, 3);
    EXPECT_EQ(report.totalFiles, 5);
}
