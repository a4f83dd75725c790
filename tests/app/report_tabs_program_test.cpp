// The report tabs over what the real programs leave behind: after tarnwick --run-backup the activity tab lists that
// run with its counts, and after tarnwick --generate-audit-report the audit tab lists the report and exports it as
// the CSV of the stored report. Runs with the scheduled-backup tests (ctest's app.RunBackup).

#include "run_backup_on_google_drive.h"

#include "app/audit/export/audit_report_csv.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/reports/backup_audit_reports_view_model.h"
#include "app/reports/reports_view_model.h"
#include "app/services/messages/window_overlay.h"
#include "app/shell/connection_status.h"
#include "core/reports/reports_store.h"
#include "tests/app/shell/qml_test_support.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Links the reports QML plugin into this test so that the "import Tarnwick.Reports" in the view
// text below resolves and ReportsView can be created.
Q_IMPORT_QML_PLUGIN(Tarnwick_ReportsPlugin)

using namespace tarnwick;
using test::RunBackupProgram;

namespace {

// Wraps a value that is already known in a task that finishes at once, so a save-location callback
// that must return a task can answer a fixed path without showing a dialog.
QCoro::Task<std::optional<QString>> answer(std::optional<QString> path)
{
    co_return path;
}

// Builds report screen services that put nothing on screen: toasts are appended to the caller's
// list so that tests can assert on them, the date format is fixed at "YMD", opening a URL does
// nothing, and preference changes are not followed, so the format stays fixed for the whole test.
// The lambda holds the toasts list by pointer, and the services hold the overlay pointer, so both
// must outlive the model that uses these services.
ReportScreenServices quietServices(WindowOverlay* overlay, QStringList* toasts)
{
    ReportScreenServices services;
    services.showToast = [toasts](const QString& message, bool, double) { toasts->append(message); };
    services.dateFormat = [] { return QStringLiteral("YMD"); };
    services.openURL = [](const QUrl&) {};
    services.overlay = overlay;
    services.followsPreferenceChanges = false;
    return services;
}

} // namespace

// Runs the real backup program once, then checks that both the view model's row and the rendered
// QML view report the run's upload count.
TEST_F(RunBackupProgram, TheActivityTabListsTheRunWithItsCounts)
{
    // The file in the subfolder "old" is still one of the uploads, so the three files give
    // "Uploaded: 3".
    folderWith(QStringLiteral("Letters"),
        { { QStringLiteral("a.txt"), 100 }, { QStringLiteral("b.txt"), 200 }, { QStringLiteral("old/c.txt"), 300 } });
    const auto [status, output] = runBackup();
    ASSERT_EQ(status, 0) << output.toStdString();

    // Opens the store at the default location that the backup program has just written to, not at
    // a test folder, so the view reads what the program left behind.
    ReportsStore store(ReportsStore::defaultStoreURL());
    WindowOverlay overlay;
    QStringList toasts;
    ReportsViewModel model(&store, quietServices(&overlay, &toasts));
    // The model loads the store asynchronously, so rows are read only after the one report from
    // the single run has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.reportCount() == 1; }, 10000));
    const QVariantMap row = model.rows().first().toMap();
    EXPECT_EQ(row.value(QStringLiteral("uploadedText")).toString(), QStringLiteral("Uploaded: 3"));
    EXPECT_EQ(row.value(QStringLiteral("badgeLabel")).toString(), QStringLiteral("Success"));

    // Made before the engine, so that it outlives the view the engine deletes.
    ConnectionStatus connection(true, true);
    test::QmlTestEngine qml;
    // The view gets the model and the connection as initial properties; if creation fails, the
    // assertion below prints the engine's warnings to explain why.
    QObject* view = qml.createFromText("import QtQuick\nimport Tarnwick.Shell\nimport Tarnwick.Reports\n"
                                       "ReportsView {}",
        { { QStringLiteral("viewModel"), QVariant::fromValue(&model) },
            { QStringLiteral("connection"), QVariant::fromValue(&connection) } });
    ASSERT_NE(view, nullptr) << qml.warnings().join(u'\n').toStdString();
    QQuickWindow* window = qml.showInWindow(view, { 860, 600 });
    // Gives bindings and layout time to settle before the screenshot and the text scan, so they
    // see the finished view.
    test::QmlTestEngine::settle(400);
    test::QmlTestEngine::saveScreenshot(window, QStringLiteral("activity-after-run-backup"));
    const QStringList texts = test::QmlTestEngine::visibleTexts(window->contentItem());
    EXPECT_TRUE(texts.contains(QStringLiteral("Uploaded: 3"))) << texts.join(u'|').toStdString();
    // A QML warning fails the test even when the expected text is on screen.
    EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString();
}

TEST_F(RunBackupProgram, TheAuditTabListsTheReportAndExportsTheStoredReportAsCsv)
{
    // Runs a backup and then the audit report program; an exit status of 0 means both succeeded
    // and the store now holds one report.
    ASSERT_EQ(backUpAndRunAuditReport(), 0);

    BackupAuditReportStore store(BackupAuditReportStore::defaultBaseDirectory());
    WindowOverlay overlay;
    QStringList toasts;
    AuditReportsServices services;
    services.screen = quietServices(&overlay, &toasts);
    const QString target = env.path(QStringLiteral("Exports/audit.csv"));
    // The export writes into this folder but is not asked to create it, so the folder is made
    // first.
    QDir().mkpath(env.path(QStringLiteral("Exports")));
    // Ignores the suggested file name and answers at once with the fixed target path, so the
    // export needs no user interaction.
    services.chooseSaveLocation = [target](QString) { return answer(target); };
    services.now = [] { return QDateTime::currentDateTimeUtc(); };
    BackupAuditReportsViewModel model(&store, services);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.summaryCount() == 1; }, 10000));
    const QVariantMap row = model.summaryRows().first().toMap();
    EXPECT_EQ(row.value(QStringLiteral("countText")).toString(), QStringLiteral("2 Files · 2 Versions"));
    // The new report starts out unviewed; the wait at the end checks that this changes after the
    // export.
    EXPECT_FALSE(row.value(QStringLiteral("viewed")).toBool());

    const QString reportID = model.firstSummaryID();
    model.exportCSV(reportID);
    // The export runs asynchronously; exportingReportID becomes empty again when it has finished,
    // whether or not it succeeded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.exportingReportID().isEmpty(); }, 10000));
    EXPECT_EQ(toasts, QStringList { QStringLiteral("Audit report exported") });
    const std::optional<BackupAuditReport> stored = store.report(reportID);
    ASSERT_TRUE(stored);
    // The file on disk must match, byte for byte, the CSV built from the report as it was read
    // back from the store.
    EXPECT_EQ(test::readFile(target), AuditReportCSV::make(*stored));
    EXPECT_EQ(test::readFile(target).count('\n'), 3) << "title, header and one line per version";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Each poll first waits for the store's pending work, so the unviewed count it reads
            // is current; the poll keeps trying for up to 10 seconds.
            store.waitUntilIdle();
            return store.unviewedCount() == 0;
        },
        10000));
}
