// The audit reports screen's model over a real report store in a temporary folder: the poll of the running job,
// the CSV export through a stand-in save panel, deleting and clearing.

#include "reports_test_support.h"

#include "app/audit/export/audit_report_csv.h"
#include "app/audit/settings/audit_report_settings.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/reports/audit_csv_export.h"
#include "app/reports/backup_audit_reports_view_model.h"
#include "core/platform/shared_defaults.h"
#include "core/scheduler/audit_report_preference_keys.h"

#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

using Keys = AuditReportPreferenceKeys;

// The fixture clock and the child's clock are both set one day after this instant, and the
// expected date texts and file names below derive from it: 23:30 UTC on 5 March.
const QDateTime completed(QDate(2026, 3, 5), QTime(23, 30), QTimeZone::utc());

bool waitFor(const std::function<bool()>& condition)
{
    // QTest::qWaitFor keeps processing events while it polls the condition, so queued work from
    // the store and the model's poll can run; it gives up after 5000 ms and returns false.
    return QTest::qWaitFor(condition, 5000);
}

bool settled(BackupAuditReportsViewModel& model)
{
    // An export or deletion in flight is marked by a non-empty ID, so both being empty means the
    // model is idle again; a timeout returns false, which callers assert on or turn into an exit
    // code.
    return waitFor([&model] { return model.exportingReportID().isEmpty() && model.deletingReportID().isEmpty(); });
}

// A folder nobody may write in, with a CSV file already in it.
QString readOnlyFolderWithFile(const QString& folder)
{
    // Mode 0555, set afterwards, leaves the folder readable and searchable but with no write bit,
    // so a non-root export can neither create a file there nor replace earlier.csv; the file is
    // written first because it could not be created later.
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/earlier.csv"), "the earlier export");
    ::chmod(QFile::encodeName(folder).constData(), 0555);
    return folder + QStringLiteral("/earlier.csv");
}

// The export into a read-only folder: the failure is shown, the file that was there stays, the report stays
// unread. 0 when all of that holds.
int exportIntoReadOnlyFolder(const QString& storeFolder, const QString& folder)
{
    // This runs either in the test process or in a child, so it builds its own store, recorder and
    // model instead of using the fixture's; waiting for idle first lets the store finish loading
    // the report the test saved.
    BackupAuditReportStore store(storeFolder);
    store.waitUntilIdle();
    ReportScreenRecorder recorder;
    // The panel answers with the existing file itself, so the export has to replace it.
    recorder.chosenPath = readOnlyFolderWithFile(folder);
    BackupAuditReportsViewModel model(&store, recorder.auditServices());
    model.exportCSV(QStringLiteral("r1"));
    // Each failed check returns its own code, 2 to 6, so a nonzero result from a child process
    // tells which step failed.
    if (!settled(model))
        return 2;
    // The file is read while the folder is still read-only, and write permission is restored
    // before any of the checks below can return.
    const QByteArray kept = readFile(*recorder.chosenPath);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    if (recorder.toasts != QStringList { QStringLiteral("Failed to export audit report|failure|2.5") })
        return 3;
    if (kept != "the earlier export")
        return 4;
    // Exactly one file in the folder means the failed write left no temporary file behind.
    if (QDir(folder).entryList(QDir::Files).size() != 1)
        return 5;
    // Marking viewed would happen asynchronously, so the store is drained and events run for 50 ms
    // before checking that the report is still unviewed.
    store.waitUntilIdle();
    QTest::qWait(50);
    if (store.unviewedCount() != 1)
        return 6;
    return 0;
}

// Root ignores permission bits, so as root the read-only folder would not stop the write; this
// body runs in a separate process started by runChild, with the store folder and the target folder
// as its two arguments.
TARNWICK_CHILD_PROCESS(exportAsRootHeldToPermissions)
{
    // Exit code 7 marks that this call failed, kept apart from the helper's codes 2 to 6.
    if (!holdRootToFilePermissions())
        return 7;
    // The fixture's clock lives in the parent process, so the child sets its own clock to the same
    // instant.
    FakeClock clock { completed.addDays(1) };
    return exportIntoReadOnlyFolder(args.value(0), args.value(1));
}

// Members are initialised in declaration order: the clock before the store, and the store before
// the recorder; storeFolder() in the store's initialiser uses env from the base class, which is
// already constructed by then.
class BackupAuditReportsViewModelTest : public TempEnvironmentTest {
protected:
    // Retention is counted from this clock, never the wall clock.
    FakeClock clock { completed.addDays(1) };

    // Waiting here means each test starts with the store idle.
    BackupAuditReportsViewModelTest() { store.waitUntilIdle(); }
    // The file remover is set through a static, so it is shared by the whole process, and a test
    // that installs one must not leave it behind for the next test.
    ~BackupAuditReportsViewModelTest() override { BackupAuditReportStore::setFileRemoverForTesting({}); }

    // The model's first list arrives only after construction, so this waits until its count
    // matches the store's summaries; EXPECT is used rather than ASSERT because a fatal assertion
    // cannot be used in a function that returns a value.
    std::unique_ptr<BackupAuditReportsViewModel> model()
    {
        auto made = std::make_unique<BackupAuditReportsViewModel>(&store, recorder.auditServices());
        EXPECT_TRUE(waitFor([&] { return made->summaryCount() == int(store.summaries().size()); }));
        return made;
    }

    // After the store drains, a 20 ms wait lets queued events run, so what the store published
    // reaches its listeners before the next step.
    void publishNow()
    {
        store.waitUntilIdle();
        QTest::qWait(20);
    }

    QString storeFolder() const { return env.path(QStringLiteral("store")); }

    BackupAuditReportStore store { storeFolder() };
    ReportScreenRecorder recorder;
};

TEST_F(BackupAuditReportsViewModelTest, TheFirstListArrivesAfterConstructionAndTheJobStateEveryPoll)
{
    store.save(auditReport(QStringLiteral("older"), completed.addDays(-7)));
    store.save(auditReport(QStringLiteral("newer"), completed, 3, BackupAuditReportStatus::partial));
    publishNow();
    BackupAuditReportsViewModel model(&store, recorder.auditServices());
    // The list is not loaded during construction, so the count starts at 0 even with two reports
    // stored.
    EXPECT_EQ(model.summaryCount(), 0);
    ASSERT_TRUE(waitFor([&] { return model.summaryCount() == 2; }));
    const QVariantMap first = model.summaryRows().first().toMap();
    // Rows come newest first: "newer" completed seven days after "older".
    EXPECT_EQ(first.value(QStringLiteral("id")).toString(), QStringLiteral("newer"));
    EXPECT_EQ(first.value(QStringLiteral("dateText")).toString(), QStringLiteral("2026-03-05 23:30:00"));
    EXPECT_EQ(first.value(QStringLiteral("countText")).toString(), QStringLiteral("3 Files · 6 Versions"));
    EXPECT_TRUE(first.value(QStringLiteral("isPartial")).toBool());
    EXPECT_FALSE(model.isGenerating());

    // Another process starts a job: the next poll shows it.
    SharedDefaults& defaults = AuditReportSettings::defaults();
    // These keys are shared defaults, written as another process would write them; the model sees
    // them only on its next poll, hence the wait.
    defaults.apply({ { Keys::generationInProgress, true },
        { Keys::generationPhase, QStringLiteral("Discovering files (1 folders, 4 files)…") } });
    ASSERT_TRUE(waitFor([&] { return model.isGenerating(); }));
    EXPECT_EQ(model.generationPhase(), QStringLiteral("Discovering files (1 folders, 4 files)…"));

    // Only the done counter: the stored text still speaks.
    defaults.setValue(Keys::generationRevisionDone, 4);
    // There is no change to wait for, so a fixed 120 ms gives the poll a chance to run before
    // checking that the phase text stayed the same.
    QTest::qWait(120);
    EXPECT_EQ(model.generationPhase(), QStringLiteral("Discovering files (1 folders, 4 files)…"));

    // Both counters: the text is made here, with the age of a stale progress.
    defaults.apply(
        { { Keys::generationRevisionTotal, 0 }, { Keys::generationLastProgressAt, recorder.now.addSecs(-20) } });
    ASSERT_TRUE(waitFor(
        [&] { return model.generationPhase() == QStringLiteral("Fetching versions (4/1)… Updated 20 seconds ago."); }));

    // The second list names keys that are removed rather than set; generationPhase then holds no
    // value.
    defaults.apply({ { Keys::generationInProgress, false } },
        { Keys::generationPhase, Keys::generationRevisionDone, Keys::generationRevisionTotal });
    ASSERT_TRUE(waitFor([&] { return !model.isGenerating() && !model.generationPhase(); }));
}

TEST_F(BackupAuditReportsViewModelTest, TheExportWritesTheStoredReportAsCsvReplacingAFileAndMarksItViewed)
{
    store.save(auditReport(QStringLiteral("r1"), completed));
    publishNow();
    const std::unique_ptr<BackupAuditReportsViewModel> exporting = model();
    const QString target = env.path(QStringLiteral("exports/audit.csv"));
    // The old content must be gone entirely after the export, which the equality with the freshly
    // built CSV below checks.
    writeFile(target, "an older export, longer than nothing");
    recorder.chosenPath = target;

    *recorder.panelHeld = true;
    exporting->exportCSV(QStringLiteral("r1"));
    EXPECT_EQ(exporting->exportingReportID(), QStringLiteral("r1"));
    exporting->exportCSV(QStringLiteral("r1"));
    *recorder.panelHeld = false;
    ASSERT_TRUE(settled(*exporting));
    EXPECT_EQ(recorder.offeredNames, QStringList { QStringLiteral("Tarnwick-Audit-2026-03-05.csv") })
        << "a second export while one runs is dropped";
    EXPECT_EQ(recorder.toasts, QStringList { QStringLiteral("Audit report exported|success|2") });
    const std::optional<BackupAuditReport> stored = store.report(QStringLiteral("r1"));
    ASSERT_TRUE(stored);
    // The file is compared with AuditReportCSV::make of the report read back from the store, so
    // the export writes exactly that text.
    EXPECT_EQ(readFile(target), AuditReportCSV::make(*stored));
    // Spreadsheets treat a cell starting with = as a formula; the apostrophe placed before it
    // makes the cell plain text.
    EXPECT_TRUE(readFile(target).contains(",'=SUM(A1).txt,")) << "the formula-like name is written as text";
    // The write goes through a temporary file beside the target, and only the target may remain
    // afterwards.
    EXPECT_EQ(
        QDir(env.path(QStringLiteral("exports"))).entryList(QDir::Files), QStringList { QStringLiteral("audit.csv") })
        << "no temporary file is left";
    // Marking the report viewed happens asynchronously after the export settles.
    EXPECT_TRUE(waitFor([&] { return store.unviewedCount() == 0; }));
}

TEST_F(BackupAuditReportsViewModelTest, ACancelledPanelOrAMissingReportExportsNothing)
{
    store.save(auditReport(QStringLiteral("r1"), completed));
    publishNow();
    const std::unique_ptr<BackupAuditReportsViewModel> exporting = model();

    // An empty chosen path means the panel was cancelled: no toast is shown, and the report stays
    // unviewed.
    recorder.chosenPath.reset();
    exporting->exportCSV(QStringLiteral("r1"));
    ASSERT_TRUE(settled(*exporting));
    EXPECT_TRUE(recorder.toasts.isEmpty());
    publishNow();
    EXPECT_EQ(store.unviewedCount(), 1);

    // With the report file gone, the export fails before any panel opens: nothing is in flight
    // right after the call, the panel count stays at the one from the cancelled attempt, and the
    // failure toast is already recorded.
    QFile::remove(store.reportFileURL(QStringLiteral("r1")));
    exporting->exportCSV(QStringLiteral("r1"));
    EXPECT_TRUE(exporting->exportingReportID().isEmpty());
    EXPECT_EQ(recorder.offeredNames.size(), 1) << "no panel for a report that cannot be read";
    EXPECT_EQ(recorder.toasts, QStringList { QStringLiteral("Failed to export audit report|failure|2.5") });
}

TEST_F(BackupAuditReportsViewModelTest, AnExportIntoAReadOnlyFolderFailsAndLosesNothing)
{
    store.save(auditReport(QStringLiteral("r1"), completed));
    publishNow();
    const QString folder = env.path(QStringLiteral("read-only"));
    // As root, the chmod would not stop the write, so the same checks run in a child process that
    // first calls holdRootToFilePermissions; the child's exit code is the helper's result.
    if (::geteuid() == 0) {
        EXPECT_EQ(runChild(QStringLiteral("exportAsRootHeldToPermissions"), { storeFolder(), folder }), 0);
        return;
    }
    EXPECT_EQ(exportIntoReadOnlyFolder(storeFolder(), folder), 0);
}

// The temporary file of the atomic write is named after the target with a few characters added: beside a name at
// the length limit it cannot be made, whoever runs the test.
TEST_F(BackupAuditReportsViewModelTest, AWriteThatCannotFinishLeavesTheEarlierFileAsItWas)
{
    // 250 letters plus ".csv" make 254 characters, so the temporary name needs only two more to
    // pass a 255-byte file name limit, while the target itself can still be created.
    const QString target = env.path(QString(250, u'a') + QStringLiteral(".csv"));
    writeFile(target, "the earlier export");
    // write returns false when it cannot finish, and the target keeps its earlier bytes.
    EXPECT_FALSE(AuditCsvExport::write(auditReport(QStringLiteral("r1"), completed), target));
    EXPECT_EQ(readFile(target), QByteArray("the earlier export"));
}

TEST_F(BackupAuditReportsViewModelTest, DeletingAndClearingSayWhenAReportCouldNotBeRemoved)
{
    store.save(auditReport(QStringLiteral("a"), completed.addDays(-2)));
    store.save(auditReport(QStringLiteral("stuck"), completed.addDays(-1)));
    store.save(auditReport(QStringLiteral("b"), completed));
    publishNow();
    const std::unique_ptr<BackupAuditReportsViewModel> reports = model();
    const QString stuck = store.reportFileURL(QStringLiteral("stuck"));
    // The remover refuses only the stuck report's file and removes any other file, so every other
    // deletion works.
    BackupAuditReportStore::setFileRemoverForTesting(
        [stuck](const QString& path) { return path != stuck && QFile::remove(path); });

    // While b is being deleted, the request to delete a is dropped, which leaves a and stuck and
    // gives the count of 2.
    reports->deleteReport(QStringLiteral("b"));
    EXPECT_EQ(reports->deletingReportID(), QStringLiteral("b"));
    reports->deleteReport(QStringLiteral("a"));
    ASSERT_TRUE(settled(*reports));
    EXPECT_TRUE(recorder.toasts.isEmpty()) << "a deletion that worked says nothing";
    ASSERT_TRUE(waitFor([&] { return reports->summaryCount() == 2; })) << "the second deletion was dropped";

    reports->deleteReport(QStringLiteral("stuck"));
    ASSERT_TRUE(settled(*reports));
    EXPECT_EQ(recorder.toasts, QStringList { QStringLiteral("Failed to delete audit report|failure|2.5") });

    recorder.toasts.clear();
    // The failure toast is checked right after the call with no wait, so clearHistory reports it
    // before returning.
    reports->clearHistory();
    EXPECT_EQ(recorder.toasts, QStringList { QStringLiteral("Failed to clear audit history|failure|2.5") });
    publishNow();
    // a is removed, and only stuck, which the remover refused, stays listed.
    ASSERT_TRUE(waitFor([&] { return reports->summaryCount() == 1; }));
    EXPECT_EQ(reports->firstSummaryID(), QStringLiteral("stuck"));
    // Nothing comes back at the next start that the screen did not show.
    BackupAuditReportStore nextStart(storeFolder());
    ASSERT_TRUE(waitFor([&] {
        nextStart.waitUntilIdle();
        return nextStart.summaries().size() == 1;
    }));

    // With the remover cleared, removal works again and the clear succeeds.
    BackupAuditReportStore::setFileRemoverForTesting({});
    recorder.toasts.clear();
    reports->clearHistory();
    EXPECT_EQ(recorder.toasts, QStringList { QStringLiteral("Audit history cleared|success|2") });
    ASSERT_TRUE(waitFor([&] { return reports->summaryCount() == 0; }));
}

TEST_F(BackupAuditReportsViewModelTest, MarkAllViewedAndTheDeleteMessageInEachDateStyle)
{
    store.save(auditReport(QStringLiteral("a"), completed.addDays(-1)));
    store.save(auditReport(QStringLiteral("b"), completed, 2, BackupAuditReportStatus::completed, true));
    publishNow();
    const std::unique_ptr<BackupAuditReportsViewModel> reports = model();
    // markAllViewed takes effect asynchronously; the wait covers that.
    reports->markAllViewed();
    EXPECT_TRUE(waitFor([&] { return store.unviewedCount() == 0; }));

    // An unknown style falls back to year-month-day, the same as YMD.
    const std::vector<std::pair<QString, QString>> styles { { QStringLiteral("YMD"),
                                                                QStringLiteral("2026-03-05 23:30:00") },
        { QStringLiteral("DMY"), QStringLiteral("05-03-2026 23:30:00") },
        { QStringLiteral("MDY"), QStringLiteral("03-05-2026 23:30:00") },
        { QStringLiteral("anything"), QStringLiteral("2026-03-05 23:30:00") } };
    for (const auto& [style, date] : styles) {
        SCOPED_TRACE(style.toStdString());
        // The recorder's date format is read at each call, so changing it between calls changes
        // the message.
        recorder.dateFormat = style;
        EXPECT_EQ(reports->deleteMessage(QStringLiteral("b")),
            QStringLiteral("This will permanently delete the audit report dated ") + date
                + QStringLiteral(". This action cannot be undone."));
    }
}

TEST(AuditCsvExport, TheOfferedNameIsTheLocalCompletionDay)
{
    // 23:30 UTC on 5 March is already 6 March in Berlin.
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library read TZ again, and the local completion day depends on it.
    tzset();
    const QString berlin = AuditCsvExport::fileName(auditReport(QStringLiteral("r"), completed));
    // TZ is set back to UTC before any check, so a failing expectation cannot leave the process on
    // Berlin time.
    qputenv("TZ", "UTC");
    tzset();
    EXPECT_EQ(berlin, QStringLiteral("Tarnwick-Audit-2026-03-06.csv"));
    // Under UTC the same instant still falls on 5 March.
    EXPECT_EQ(AuditCsvExport::fileName(auditReport(QStringLiteral("r"), completed)),
        QStringLiteral("Tarnwick-Audit-2026-03-05.csv"));
}

} // namespace
} // namespace tarnwick::test
