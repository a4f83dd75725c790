// Every view of the report screens loads with its model without a QML warning; the activity screen empty, signed
// out, with each kind of report and with its detail, and the audit screen in its four states with its two
// confirmation panels, are saved as screenshots (scripts/screenshots).

#include "reports_test_support.h"

#include "app/audit/export/audit_report_csv.h"
#include "app/audit/settings/audit_report_settings.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/reports/audit_reporting_row_model.h"
#include "app/reports/audit_reports_badge_model.h"
#include "app/reports/audit_schedule_controls_model.h"
#include "app/reports/backup_audit_reports_view_model.h"
#include "app/reports/reports_view_model.h"
#include "app/services/theme/theme_manager.h"
#include "app/shell/connection_status.h"
#include "core/reports/no_folders_report.h"
#include "core/reports/report_detail_request.h"
#include "core/reports/reports_store.h"
#include "tests/app/shell/qml_test_support.h"

#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimeZone>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Brings in the statically linked Reports QML plugin, so the import of Tarnwick.Reports in every
// snippet resolves.
Q_IMPORT_QML_PLUGIN(Tarnwick_ReportsPlugin)

namespace tarnwick::test {
namespace {

// The screen under the window-wide overlay, as the main window draws them.
const QByteArray screenWithOverlay = R"(Rectangle {
    id: root
    required property var viewModel
    required property ConnectionStatus connection
    required property string screen
    color: Theme.windowBackground
    WindowOverlayHost {
        objectName: "overlayHost"
        anchors.fill: parent
        overlay: root.viewModel.overlay
        Loader {
            objectName: "screen"
            anchors.fill: parent
            sourceComponent: root.screen === "activity" ? activity : audit
        }
    }
    Component {
        id: activity
        ReportsView { viewModel: root.viewModel; connection: root.connection }
    }
    Component {
        id: audit
        BackupAuditReportsView { viewModel: root.viewModel; connection: root.connection }
    }
})";

// Each test writes or saves reports, builds stores and view models through keep() and shows them
// with show(). Members are destroyed in reverse order of declaration: qml goes first, then the
// kept models, then the audit store and the recorder they point at, and the clock last.
class ReportsQmlTest : public TempEnvironmentTest {
protected:
    // Retention is counted from this clock, never the wall clock.
    FakeClock clock { QDateTime(QDate(2026, 3, 7), QTime(12, 0), Qt::UTC) };

    // The audit store is built over a folder of the temporary environment; waiting here lets each
    // test start after the store's pending work has finished instead of racing it.
    ReportsQmlTest() { auditStore.waitUntilIdle(); }

    // Shows screenWithOverlay with the module imports prepended. A screen of "activity" loads
    // ReportsView and any other value loads BackupAuditReportsView, both under the overlay host
    // bound to viewModel.overlay. Tests pass an empty screenshot name when they only need the
    // window, and a taller size when every row must show.
    QQuickWindow* show(QObject* viewModel, const QString& screen, const QString& screenshot, QSize size = { 860, 600 })
    {
        return qml.showSnippet("import QtQuick\nimport Tarnwick.Shell\nimport Tarnwick.Reports\n" + screenWithOverlay,
            QStringLiteral("Reports"),
            { { QStringLiteral("viewModel"), QVariant::fromValue(viewModel) },
                { QStringLiteral("connection"), QVariant::fromValue(&connection) },
                { QStringLiteral("screen"), screen } },
            size, screenshot);
    }

    // Only a store built after the write loads these entries: TheActivityScreen makes a second
    // store once the file is written. The entries are written compact, in list order.
    void writeHistory(const QList<BackupReport>& reports)
    {
        QJsonArray entries;
        for (const BackupReport& report : reports)
            entries.append(report.toJson());
        writeFile(activityFile(), QJsonDocument(entries).toJson(QJsonDocument::Compact));
    }

    QString activityFile() const { return env.path(QStringLiteral("reports.json")); }

    // Nine reports, one of each kind the activity screen draws; in this order, index 1 is the
    // backup with 37 failed files whose detail the tests open. The last four, both exports, the
    // deletion and the restore, are already viewed. The tests wait for 4 unviewed after viewing
    // index 1, so the first four and the no-folders report start unviewed.
    QList<BackupReport> everyKind() const
    {
        QStringList many;
        // 37 paths, matching the failed count given for index 1, so the detail has a long list to
        // lay out.
        for (int index = 0; index < 37; ++index)
            many.append(QStringLiteral("/home/u/Music/track-%1.flac").arg(index));
        return {
            activityReport(12),
            activityReport(5, 37, false, std::nullopt, ReportKind::backup, many),
            activityReport(3, 2, false, QStringLiteral("|restore-access:partial:2|"), ReportKind::backup,
                { QStringLiteral("/media/usb/Photos"), QStringLiteral("/media/usb/Videos") }),
            activityReport(0, 1, false, QStringLiteral("|restore-access:all-skipped"), ReportKind::backup,
                { QStringLiteral("/media/usb/Photos") }),
            NoFoldersReport::make(QDateTime(QDate(2026, 3, 4), QTime(18, 5), QTimeZone::utc()),
                QStringLiteral("Scheduled Backup"), QStringLiteral("dropbox_ada")),
            activityReport(0, 0, true,
                QStringLiteral("Exported to Drive: https://drive.google.com/drive/folders/1AbCdEf"),
                ReportKind::exportToDrive),
            activityReport(
                0, 0, true, QStringLiteral("Exported to Drive: javascript:alert(1)"), ReportKind::exportToDrive),
            activityReport(0, 0, true, QStringLiteral("/TarnwickBackup/Old Laptop"), ReportKind::deletion),
            activityReport(7, 0, true, std::nullopt, ReportKind::restore),
        };
    }

    // On failure the message lists every captured warning, one per line.
    void expectNoWarnings() { EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString(); }

    // Kept until the windows over it are gone.
    template <typename T, typename... Args> T& keep(Args&&... args)
    {
        // Each object is held as a QObject, so T must derive from QObject. The unique_ptr keeps
        // each object's address fixed as the vector grows, so references returned earlier stay
        // valid.
        kept.push_back(std::make_unique<T>(std::forward<Args>(args)...));
        // The last element is the one just made, so it is a T.
        return static_cast<T&>(*kept.back());
    }

    // Its service bundles capture this member, so it must outlive every view model; it is declared
    // before kept, so it is destroyed after them.
    ReportScreenRecorder recorder;
    // Tests set storage to disconnected and back, to capture the signed-out and connected states
    // with the same model.
    ConnectionStatus connection { true, true };
    // Built after the TempEnvironmentTest base, so env already has its path; every audit model in
    // a test shares the reports saved here.
    BackupAuditReportStore auditStore { env.path(QStringLiteral("audit")) };
    std::vector<std::unique_ptr<QObject>> kept;
    QmlTestEngine qml;
};

TEST_F(ReportsQmlTest, TheActivityScreen)
{
    // Nothing has been written to this store's file yet, so the model lists nothing: the
    // signed-out and empty windows differ only in the connection.
    ReportsStore& store = keep<ReportsStore>(activityFile());
    ReportsViewModel& model = keep<ReportsViewModel>(&store, recorder.services());
    connection.setStorageConnected(false);
    show(&model, QStringLiteral("activity"), QStringLiteral("activity-signed-out"));
    connection.setStorageConnected(true);
    show(&model, QStringLiteral("activity"), QStringLiteral("activity-empty"));

    // A second store is built after the write and loads all nine reports; the first store is left
    // as it was.
    writeHistory(everyKind());
    ReportsStore& filled = keep<ReportsStore>(activityFile());
    ReportsViewModel& listed = keep<ReportsViewModel>(&filled, recorder.services());
    // The list reaches the model through the event loop, so the test waits instead of checking at
    // once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed.reportCount() == 9; }, 5000));
    // 1300 pixels high, so all nine rows fit.
    QQuickWindow* window
        = show(&listed, QStringLiteral("activity"), QStringLiteral("activity-every-kind"), { 860, 1300 });
    ASSERT_TRUE(window);
    EXPECT_TRUE(QmlTestEngine::scrollsBelowHeader(window->contentItem(), QStringLiteral("activityList")));

    // The detail of the report with 37 failed files, over the whole window; showing it marks the report viewed.
    const QString partial = listed.reports().at(1).id().toString(QUuid::WithoutBraces);
    // The Loader named "screen" exposes the view it loaded through its item property; openDetail
    // is invoked on that view with the id written without braces.
    QMetaObject::invokeMethod(
        QmlTestEngine::findItem(window->contentItem(), QStringLiteral("screen"))->property("item").value<QObject*>(),
        "openDetail", Q_ARG(QVariant, partial));
    QmlTestEngine::settleOverlay(window);
    QmlTestEngine::saveScreenshot(window, QStringLiteral("activity-detail"));
    EXPECT_TRUE(recorder.overlay.isPresented());
    // Five reports start unviewed, so viewing index 1 leaves 4; the store is updated later, which
    // is why the test waits.
    EXPECT_TRUE(QTest::qWaitFor([&] { return filled.unviewedCount() == 4; }, 5000));
    expectNoWarnings();
}

// The backup screen's footer and the tray ask for one run's detail by its id.
TEST_F(ReportsQmlTest, ARequestFromAnotherScreenOpensThatRunsDetail)
{
    writeHistory(everyKind());
    ReportsStore& store = keep<ReportsStore>(activityFile());
    ReportsViewModel& model = keep<ReportsViewModel>(&store, recorder.services());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.reportCount() == 9; }, 5000));
    QQuickWindow* window = show(&model, QStringLiteral("activity"), QString());
    ASSERT_TRUE(window);
    // Posted as another screen would post it, without any call on the view; the model is expected
    // to open that id's detail in the overlay.
    ReportDetailRequest::post(model.reports().at(1).id().toString(QUuid::WithoutBraces));
    QmlTestEngine::settleOverlay(window);
    EXPECT_TRUE(recorder.overlay.isPresented());
    // Showing the detail marks that run viewed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.unviewedCount() == 4; }, 5000));
    expectNoWarnings();
}

// A click on the title of a report's failed-files group opens or closes the group only; a click elsewhere on the
// row, a listed entry included, opens the detail.
TEST_F(ReportsQmlTest, AClickOnTheFailedFilesGroupOnlyFoldsIt)
{
    // One backup with 3 failed files, so its row has a failed-files group to fold.
    writeHistory({ activityReport(5, 3, false, std::nullopt, ReportKind::backup,
        { QStringLiteral("/home/u/a.txt"), QStringLiteral("/home/u/b.txt"), QStringLiteral("/home/u/c.txt") }) });
    ReportsStore& store = keep<ReportsStore>(activityFile());
    ReportsViewModel& model = keep<ReportsViewModel>(&store, recorder.services());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.reportCount() == 1; }, 5000));
    QQuickWindow* window = show(&model, QStringLiteral("activity"), QString());
    ASSERT_NE(window, nullptr);
    // The title comes from the model's row data, so the test looks for the same text the row
    // shows.
    const QString title = model.rows().first().toMap().value(QStringLiteral("failedGroupTitle")).toString();
    ASSERT_FALSE(title.isEmpty());

    QmlTestEngine::click(QmlTestEngine::findText(window->contentItem(), title));
    QmlTestEngine::settle(100);
    // After the first click the group is open, so its entry is on screen, while the overlay must
    // still be closed.
    EXPECT_NE(QmlTestEngine::findText(window->contentItem(), QStringLiteral("/home/u/b.txt")), nullptr);
    EXPECT_FALSE(recorder.overlay.isPresented()) << "the detail opened too";

    // Both clicks land on the row outside the group title, one on a listed entry and one on the
    // uploaded count. The overlay is dismissed and settled after each, so the next click starts
    // with the detail closed.
    for (const QString& elsewhere : { QStringLiteral("/home/u/b.txt"), QStringLiteral("Uploaded: 5") }) {
        SCOPED_TRACE(elsewhere.toStdString());
        QmlTestEngine::click(QmlTestEngine::findText(window->contentItem(), elsewhere));
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.overlay.isPresented(); }, 10000));
        recorder.overlay.dismiss();
        QmlTestEngine::settleOverlay(window);
    }
    expectNoWarnings();
}

// While a report exports or is deleted its buttons are disabled, and hovering one says why.
TEST_F(ReportsQmlTest, ABusyReportsButtonsSayWhatTheyAreDoing)
{
    // One saved report, r1, gives the screen a single row with an export button and a delete
    // button.
    auditStore.save(auditReport(QStringLiteral("r1"), QDateTime(QDate(2026, 3, 6), QTime(2, 11), QTimeZone::utc())));
    auditStore.waitUntilIdle();
    BackupAuditReportsViewModel& model = keep<BackupAuditReportsViewModel>(&auditStore, recorder.auditServices());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.summaryCount() == 1; }, 5000));
    QQuickWindow* window = show(&model, QStringLiteral("audit"), QString());
    ASSERT_NE(window, nullptr);
    *recorder.panelHeld = true;
    // With panelHeld set, the recorder's save panel keeps polling and never answers, so the export
    // of r1 stays in progress while the buttons are hovered.
    model.exportCSV(QStringLiteral("r1"));
    ASSERT_EQ(model.exportingReportID(), QStringLiteral("r1"));
    QmlTestEngine::settle(100);
    const std::vector<std::pair<QString, QString>> buttons { { QStringLiteral("exportButton"),
                                                                 QStringLiteral("Exporting…") },
        { QStringLiteral("deleteButton"), QStringLiteral("Delete this report") } };
    for (const auto& [name, help] : buttons) {
        SCOPED_TRACE(name.toStdString());
        QQuickItem* button = QmlTestEngine::findItem(window->contentItem(), name);
        ASSERT_NE(button, nullptr);
        // The pointer moves to the button's centre in scene coordinates; the disabled button must
        // still show its tooltip text.
        QTest::mouseMove(window, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return QmlTestEngine::visibleTexts(window->contentItem()).contains(help); }, 3000))
            << "the tooltip never showed";
        // Moving to a corner hides this tooltip before the next button is hovered, so the next
        // check cannot see the previous button's text.
        QTest::mouseMove(window, QPoint(5, 5));
        QmlTestEngine::settle(100);
    }
    *recorder.panelHeld = false;
    // panelHeld was cleared just above, so the panel answers with chosenPath, which is unset, and
    // the export ends as cancelled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.exportingReportID().isEmpty(); }, 5000));
    expectNoWarnings();
}

// The export button through the desktop's save panel as the application opens it: Save writes the file, says so and
// ends the export; Cancel only ends it.
TEST_F(ReportsQmlTest, AnExportThroughTheSavePanelEnds)
{
    auditStore.save(auditReport(QStringLiteral("r1"), QDateTime(QDate(2026, 3, 6), QTime(2, 11), QTimeZone::utc())));
    auditStore.waitUntilIdle();
    // The recorder's services with only the save location replaced by the live one, so the real
    // file dialog opens while toasts are still recorded.
    AuditReportsServices services = recorder.auditServices();
    services.chooseSaveLocation = AuditReportsServices::live().chooseSaveLocation;
    BackupAuditReportsViewModel& model = keep<BackupAuditReportsViewModel>(&auditStore, services);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.summaryCount() == 1; }, 5000));
    QQuickWindow* window = show(&model, QStringLiteral("audit"), QString());
    ASSERT_NE(window, nullptr);
    // Clicks export and polls the top-level widgets for a visible QFileDialog, keeping the last
    // one found; hidden dialogs, such as one already rejected, are skipped.
    const auto openPanel = [&]() -> QFileDialog* {
        QmlTestEngine::click(QmlTestEngine::findItem(window->contentItem(), QStringLiteral("exportButton")));
        QFileDialog* panel = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                        panel = dialog;
                }
                return panel != nullptr;
            },
            5000));
        return panel;
    };

    QFileDialog* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // The export counts as running while the panel is open.
    EXPECT_EQ(model.exportingReportID(), QStringLiteral("r1"));
    panel->reject(); // what its Cancel button does // what its Cancel button does
    // Cancelling ends the export and shows no toast.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.exportingReportID().isEmpty(); }, 5000));
    EXPECT_TRUE(recorder.toasts.isEmpty());

    panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // A path inside the temporary home, so the written file can be read back and compared.
    const QString chosen = env.home() + QStringLiteral("/Tarnwick-Audit-2026-03-06.csv");
    panel->selectFile(chosen);
    // QFileDialog declares its accept override protected, so the call goes through QDialog's
    // public declaration; the call is virtual, so the file dialog's own accept still runs.
    static_cast<QDialog*>(panel)->accept(); // what its Save button does
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.exportingReportID().isEmpty(); }, 5000)) << "still exporting";
    // The file must hold exactly the CSV made from the stored report, and one success toast of 2
    // seconds must follow.
    EXPECT_EQ(readFile(chosen), AuditReportCSV::make(*auditStore.report(QStringLiteral("r1"))));
    EXPECT_EQ(recorder.toasts, QStringList { QStringLiteral("Audit report exported|success|2") });
}

TEST_F(ReportsQmlTest, TheAuditScreenInItsFourStatesAndItsPanels)
{
    // This model is made before any audit report is saved, so it shows the signed-out and empty
    // states.
    BackupAuditReportsViewModel& empty = keep<BackupAuditReportsViewModel>(&auditStore, recorder.auditServices());
    connection.setStorageConnected(false);
    show(&empty, QStringLiteral("audit"), QStringLiteral("audit-signed-out"));
    connection.setStorageConnected(true);
    show(&empty, QStringLiteral("audit"), QStringLiteral("audit-empty"));

    // The generation state lives in AuditReportSettings, outside the model, so
    // refreshGenerationStatus is called before the generating window is shown.
    AuditReportSettings::markGenerationInProgress();
    AuditReportSettings::setGenerationPhase(QStringLiteral("Discovering files (3 folders, 1250 files)…"));
    empty.refreshGenerationStatus();
    show(&empty, QStringLiteral("audit"), QStringLiteral("audit-generating"));

    // Three reports a week apart: r2 is partial and already viewed with 1840 files, r3 has 1902
    // files. The generation state set above is still in place, so the list is captured while a
    // report is generating.
    auditStore.save(auditReport(QStringLiteral("r1"), QDateTime(QDate(2026, 2, 20), QTime(2, 14), QTimeZone::utc())));
    auditStore.save(auditReport(QStringLiteral("r2"), QDateTime(QDate(2026, 2, 27), QTime(2, 9), QTimeZone::utc()),
        1840, BackupAuditReportStatus::partial, true));
    auditStore.save(
        auditReport(QStringLiteral("r3"), QDateTime(QDate(2026, 3, 6), QTime(2, 11), QTimeZone::utc()), 1902));
    auditStore.waitUntilIdle();
    // A second model, built after the saves have finished, lists all three reports.
    BackupAuditReportsViewModel& listed = keep<BackupAuditReportsViewModel>(&auditStore, recorder.auditServices());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed.summaryCount() == 3; }, 5000));
    QQuickWindow* window = show(&listed, QStringLiteral("audit"), QStringLiteral("audit-list-while-generating"));
    ASSERT_TRUE(window);
    EXPECT_TRUE(QmlTestEngine::scrollsBelowHeader(window->contentItem(), QStringLiteral("auditList")));
    QObject* view
        = QmlTestEngine::findItem(window->contentItem(), QStringLiteral("screen"))->property("item").value<QObject*>();

    // Both confirmations are invoked on the loaded view, and each panel is dismissed before the
    // next one opens.
    QMetaObject::invokeMethod(view, "confirmDelete", Q_ARG(QVariant, QStringLiteral("r2")));
    QmlTestEngine::settleOverlay(window);
    QmlTestEngine::saveScreenshot(window, QStringLiteral("audit-delete-panel"));
    recorder.overlay.dismiss();
    QMetaObject::invokeMethod(view, "confirmClearHistory");
    QmlTestEngine::settleOverlay(window);
    QmlTestEngine::saveScreenshot(window, QStringLiteral("audit-clear-panel"));
    recorder.overlay.dismiss();

    // Clearing the generation state and refreshing gives the plain list.
    AuditReportSettings::clearGenerationState();
    listed.refreshGenerationStatus();
    show(&listed, QStringLiteral("audit"), QStringLiteral("audit-list"));
    expectNoWarnings();
}

TEST_F(ReportsQmlTest, BothScreensInTheDarkLook)
{
    // The theme is set on the shared ThemeManager, so the test puts it back to the system look at
    // its end.
    ThemeManager::shared().setTheme(AppTheme::dark);
    writeHistory(everyKind());
    ReportsStore& store = keep<ReportsStore>(activityFile());
    ReportsViewModel& activity = keep<ReportsViewModel>(&store, recorder.services());
    ASSERT_TRUE(QTest::qWaitFor([&] { return activity.reportCount() == 9; }, 5000));
    QQuickWindow* window = show(&activity, QStringLiteral("activity"), QStringLiteral("activity-dark"));
    ASSERT_TRUE(window);
    QMetaObject::invokeMethod(
        QmlTestEngine::findItem(window->contentItem(), QStringLiteral("screen"))->property("item").value<QObject*>(),
        "openDetail", Q_ARG(QVariant, activity.reports().at(1).id().toString(QUuid::WithoutBraces)));
    QmlTestEngine::settleOverlay(window);
    QmlTestEngine::saveScreenshot(window, QStringLiteral("activity-detail-dark"));
    recorder.overlay.dismiss();

    auditStore.save(auditReport(QStringLiteral("r1"), QDateTime(QDate(2026, 3, 6), QTime(2, 11), QTimeZone::utc())));
    auditStore.waitUntilIdle();
    BackupAuditReportsViewModel& audit = keep<BackupAuditReportsViewModel>(&auditStore, recorder.auditServices());
    ASSERT_TRUE(QTest::qWaitFor([&] { return audit.summaryCount() == 1; }, 5000));
    show(&audit, QStringLiteral("audit"), QStringLiteral("audit-list-dark"));
    ThemeManager::shared().setTheme(AppTheme::system);
    expectNoWarnings();
}

TEST_F(ReportsQmlTest, EveryQmlFileOfTheModuleLoads)
{
    ReportsStore& store = keep<ReportsStore>(activityFile());
    ReportsViewModel& activity = keep<ReportsViewModel>(&store, recorder.services());
    BackupAuditReportsViewModel& audit = keep<BackupAuditReportsViewModel>(&auditStore, recorder.auditServices());
    // Built with two null arguments; its count is set directly to 12 for the badge.
    AuditReportsBadgeModel& badge = keep<AuditReportsBadgeModel>(nullptr, nullptr);
    badge.setCount(12);
    // Stubbed services: starting or cancelling a job does nothing, the stale paused job is dated
    // 40 days before the current time, and dates use the YMD format.
    AuditReportingRowModel::Services rowServices;
    rowServices.store = &auditStore;
    rowServices.startJob = [](const QString&) {};
    rowServices.cancelJob = [] {};
    rowServices.stalePausedJobSince
        = [] { return std::optional<QDateTime>(QDateTime::currentDateTimeUtc().addDays(-40)); };
    rowServices.now = [] { return QDateTime::currentDateTimeUtc(); };
    rowServices.dateFormat = [] { return QStringLiteral("YMD"); };
    // Enabled, with a report made, a long-paused job and a job running: every line of the row shows.
    AuditReportSettings::setEnabled(true);
    AuditReportSettings::markGenerationInProgress();
    AuditReportSettings::setGenerationPhase(QStringLiteral("Fetching versions (120/1902)…"));
    auditStore.save(auditReport(QStringLiteral("done"), QDateTime(QDate(2026, 3, 6), QTime(2, 11), QTimeZone::utc())));
    auditStore.waitUntilIdle();
    AuditReportingRowModel& row = keep<AuditReportingRowModel>(rowServices);
    AuditScheduleControlsModel& schedule = keep<AuditScheduleControlsModel>(AuditScheduleControlsModel::Services {
        [] { return QDateTime::currentDateTimeUtc(); }, [] { return QTimeZone::utc(); } });
    writeHistory({ activityReport(3) });
    ReportsStore& withOne = keep<ReportsStore>(activityFile());
    ReportsViewModel& oneReport = keep<ReportsViewModel>(&withOne, recorder.services());
    ASSERT_TRUE(QTest::qWaitFor([&] { return oneReport.reportCount() == 1; }, 5000));

    const QVariantMap rowData = oneReport.rows().first().toMap();
    // Initial properties for each file that needs them, keyed by file name; a file without an
    // entry is created with an empty map.
    const std::map<QString, QVariantMap> inputs {
        { QStringLiteral("ReportsView.qml"),
            { { QStringLiteral("viewModel"), QVariant::fromValue(&activity) },
                { QStringLiteral("connection"), QVariant::fromValue(&connection) } } },
        { QStringLiteral("BackupAuditReportsView.qml"),
            { { QStringLiteral("viewModel"), QVariant::fromValue(&audit) },
                { QStringLiteral("connection"), QVariant::fromValue(&connection) } } },
        { QStringLiteral("ReportDetailView.qml"),
            { { QStringLiteral("viewModel"), QVariant::fromValue(&oneReport) },
                { QStringLiteral("reportID"), oneReport.firstReportID() } } },
        { QStringLiteral("ReportRow.qml"), { { QStringLiteral("report"), rowData } } },
        { QStringLiteral("AuditReportRow.qml"),
            { { QStringLiteral("summary"),
                QVariantMap { { QStringLiteral("id"), QStringLiteral("r") },
                    { QStringLiteral("dateText"), QStringLiteral("2026-03-06 02:11:00") },
                    { QStringLiteral("isPartial"), true },
                    { QStringLiteral("countText"), QStringLiteral("3 Files · 6 Versions") },
                    { QStringLiteral("viewed"), false } } } } },
        { QStringLiteral("BackupAuditReportsBadgeView.qml"),
            { { QStringLiteral("model"), QVariant::fromValue(&badge) } } },
        { QStringLiteral("AuditReportingFields.qml"), { { QStringLiteral("model"), QVariant::fromValue(&row) } } },
        { QStringLiteral("AuditReportScheduleControls.qml"),
            { { QStringLiteral("model"), QVariant::fromValue(&schedule) } } },
    };
    QStringList files;
    // Lists the QML files in the module's resource folder by file name only, so they match the
    // keys of inputs.
    for (QDirIterator it(QStringLiteral(":/qt/qml/Tarnwick/Reports"), { QStringLiteral("*.qml") }); it.hasNext();)
        files.append(QFileInfo(it.next()).fileName());
    // At least 14 files must be found, so a wrong resource path cannot pass with an empty loop.
    ASSERT_GE(files.size(), 14);
    for (const QString& file : std::as_const(files)) {
        SCOPED_TRACE(file.toStdString());
        const auto input = inputs.find(file);
        QQmlComponent component(&qml.engine(), QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/Reports/") + file));
        // Required properties are set at creation, the way the screens and rows receive them.
        QObject* object = component.createWithInitialProperties(input == inputs.end() ? QVariantMap() : input->second);
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        if (object) {
            // The rows and controls at their own height, as a settings section lays them out.
            const qreal ownHeight = object->property("implicitHeight").toReal();
            // The window is as high as the object's implicit height when that lies strictly
            // between 0 and 520, otherwise 520 high. An implicit height of 96 gives a 720 by 96
            // window, while 0 or 800 gives 720 by 520.
            QQuickWindow* window
                = qml.showInWindow(object, QSize(720, ownHeight > 0 && ownHeight < 520 ? int(ownHeight) : 520));
            QmlTestEngine::settle(150);
            // Only the three pieces of the settings section are saved as screenshots.
            if (file == u"AuditReportingFields.qml" || file == u"BackupAuditReportsBadgeView.qml"
                || file == u"AuditReportScheduleControls.qml")
                QmlTestEngine::saveScreenshot(window, QStringLiteral("reports-") + QFileInfo(file).baseName());
        }
        // Checked after each file, so the scoped trace names the file that warned.
        expectNoWarnings();
    }
}

} // namespace
} // namespace tarnwick::test
