// The activity reports screen's model over a real store in a temporary folder.

#include "reports_test_support.h"

#include "app/reports/reports_view_model.h"
#include "core/reports/reports_store.h"

#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// Each test writes a history file, builds a ReportsStore over it and a ReportsViewModel over the
// store, and waits for the list before acting; the recorder collects toasts and opened links.
class ReportsViewModelTest : public TempEnvironmentTest {
protected:
    // Retention is counted from this clock, never the wall clock.
    FakeClock clock { QDateTime(QDate(2026, 3, 5), QTime(12, 0), Qt::UTC) };

    QString storeFile(const QString& name = QStringLiteral("reports.json")) const { return env.path(name); }

    void writeHistory(const QString& path, const QList<BackupReport>& reports)
    {
        QJsonArray entries;
        for (const BackupReport& report : reports)
            entries.append(report.toJson());
        writeFile(path, QJsonDocument(entries).toJson(QJsonDocument::Compact));
    }

    // Five seconds, because the store and the model deliver their lists through the event loop.
    static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

    ReportScreenRecorder recorder;
};

// The model starts empty and fills only once the event loop turns, even over a store that has
// already loaded; its reports then equal the stored list, in order.
TEST_F(ReportsViewModelTest, TheFirstListArrivesThroughTheEventLoopAndLaterOnesAtTheTop)
{
    const QList<BackupReport> stored { activityReport(3), activityReport(2), activityReport(1) };
    writeHistory(storeFile(), stored);
    ReportsStore store(storeFile());
    ASSERT_TRUE(waitFor([&] { return store.reports().size() == 3; }));

    ReportsViewModel model(&store, recorder.services());
    EXPECT_EQ(model.reportCount(), 0) << "nothing before the event loop has turned";
    ASSERT_TRUE(waitFor([&] { return model.reportCount() == 3; }));
    EXPECT_EQ(model.reports(), stored);

    const BackupReport newest = activityReport(9);
    store.add(newest);
    ASSERT_TRUE(waitFor([&] { return model.reportCount() == 4; }));
    // A report added later is listed first, and its id is given without braces.
    EXPECT_EQ(model.firstReportID(), newest.id().toString(QUuid::WithoutBraces));
}

TEST_F(ReportsViewModelTest, MarkingViewedAsksTheStoreOnlyForAnUnviewedListedReport)
{
    const BackupReport unviewed = activityReport(1);
    const BackupReport viewed = activityReport(2, 0, true);
    writeHistory(storeFile(), { unviewed, viewed });
    ReportsStore store(storeFile());
    ReportsViewModel model(&store, recorder.services());
    ASSERT_TRUE(waitFor([&] { return model.reportCount() == 2; }));
    // Judged by the file: the store also announces reloads that other programs on the session bus cause.
    const QByteArray before = readFile(storeFile());

    // The model must ignore all three calls: an unknown id, a report already viewed and text that
    // is not an id; the file bytes stay as they were.
    model.markViewed(QUuid::createUuid().toString());
    model.markViewed(viewed.id().toString());
    model.markViewed(QStringLiteral("not an id"));
    QTest::qWait(50);
    EXPECT_EQ(readFile(storeFile()), before);

    // The one unviewed report, with its id given without braces.
    model.markViewed(unviewed.id().toString(QUuid::WithoutBraces));
    EXPECT_EQ(readFile(storeFile()), before) << "the store is asked after the caller returned";
    ASSERT_TRUE(waitFor([&] { return store.unviewedCount() == 0; }));
    // The row data follows the store, so the first row, the unviewed report, turns viewed.
    ASSERT_TRUE(waitFor([&] { return model.rows().first().toMap().value(QStringLiteral("viewed")).toBool(); }));
}

TEST_F(ReportsViewModelTest, ClearingSaysWhetherTheHistoryWent)
{
    struct Case {
        const char* label;
        QString file;
        QString toast;
        int left;
    };
    // A file name at the length limit can be read but not replaced: its atomic save fails for anyone.
    const std::vector<Case> cases {
        { "cleared", QStringLiteral("reports.json"), QStringLiteral("Backup activity cleared|success|2"), 0 },
        { "the history cannot be written", QString(250, u'r') + QStringLiteral(".json"),
            QStringLiteral("Failed to clear backup activity|failure|2.5"), 2 },
    };
    // The long name is 250 characters plus ".json", 255 in all; its case expects a failure toast
    // of 2.5 seconds and both reports still listed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        recorder.toasts.clear();
        writeHistory(storeFile(c.file), { activityReport(1), activityReport(2) });
        // Whatever the store prints to stdout during a case is captured and then dropped.
        testing::internal::CaptureStdout();
        {
            // The store and the model live in this block, so both are gone before the next start
            // reads the file.
            ReportsStore store(storeFile(c.file));
            ReportsViewModel model(&store, recorder.services());
            ASSERT_TRUE(waitFor([&] { return model.reportCount() == 2; }));
            model.clearActivity();
            EXPECT_EQ(recorder.toasts, QStringList { c.toast });
            QTest::qWait(50);
            EXPECT_EQ(model.reportCount(), c.left);
        }
        testing::internal::GetCapturedStdout();
        // The next start lists what the screen listed.
        ReportsStore nextStart(storeFile(c.file));
        QTest::qWait(50);
        // A fresh store over the same file must list as many reports as the screen kept: 0 after a
        // clear, 2 when the write failed.
        EXPECT_EQ(nextStart.reports().size(), c.left);
    }
}

TEST_F(ReportsViewModelTest, OnlyAnHttpOrHttpsExportLinkIsOpened)
{
    // The link after the prefix in the notes is what gets opened; the hostile notes hold only
    // links of other schemes.
    const BackupReport web = activityReport(0, 0, false,
        QStringLiteral("Exported to Drive: https://drive.google.com/drive/folders/abc"), ReportKind::exportToDrive);
    const BackupReport hostile = activityReport(0, 0, false,
        QStringLiteral("Exported to Drive: javascript:alert(1) file:///etc/passwd"), ReportKind::exportToDrive);
    const BackupReport noNotes = activityReport(0, 0, false, std::nullopt, ReportKind::exportToDrive);
    writeHistory(storeFile(), { web, hostile, noNotes });
    ReportsStore store(storeFile());
    ReportsViewModel model(&store, recorder.services());
    ASSERT_TRUE(waitFor([&] { return model.reportCount() == 3; }));

    // Refused cases: other schemes, no notes and an id that is not listed; none of them reaches
    // openURL.
    EXPECT_FALSE(model.openExportLink(hostile.id().toString()));
    EXPECT_FALSE(model.openExportLink(noNotes.id().toString()));
    EXPECT_FALSE(model.openExportLink(QUuid::createUuid().toString()));
    EXPECT_TRUE(recorder.opened.isEmpty());
    EXPECT_TRUE(model.openExportLink(web.id().toString()));
    EXPECT_EQ(recorder.opened, QList<QUrl> { QUrl(QStringLiteral("https://drive.google.com/drive/folders/abc")) });
}

TEST_F(ReportsViewModelTest, TheDetailIsACopyOfOneReport)
{
    const BackupReport report = activityReport(5, 2, false, std::nullopt, ReportKind::backup,
        { QStringLiteral("/home/u/a.txt"), QStringLiteral("/home/u/b.txt") });
    writeHistory(storeFile(), { report });
    ReportsStore store(storeFile());
    // With DMY, the fixed report date 2026-03-04 18:05 shows as 04-03-2026 18:05:00.
    recorder.dateFormat = QStringLiteral("DMY");
    ReportsViewModel model(&store, recorder.services());
    ASSERT_TRUE(waitFor([&] { return model.reportCount() == 1; }));
    const QVariantMap detail = model.detail(report.id().toString());
    EXPECT_EQ(detail.value(QStringLiteral("dateText")).toString(), QStringLiteral("04-03-2026 18:05:00"));
    EXPECT_EQ(detail.value(QStringLiteral("failedEntries")).toStringList().size(), 2);
    EXPECT_TRUE(model.detail(QUuid::createUuid().toString()).isEmpty());
}

} // namespace
} // namespace tarnwick::test
