// Every view of the schedule screen loads with its models without a QML warning; the screen in each mode and each
// of its three messages is saved as a screenshot (scripts/screenshots).

#include "scheduler_test_support.h"

#include "app/audit/settings/audit_report_settings.h"
#include "app/reports/audit_schedule_controls_model.h"
#include "app/services/theme/theme_manager.h"
#include "app/shell/connection_status.h"
#include "core/scheduler/scheduler_preference_keys.h"
#include "tests/app/shell/qml_test_support.h"

#include <QDirIterator>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimeZone>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Fixture for the schedule screen: a scheduler rig over the test's temporary environment, a
// connection status, the two models the view binds to and one QML engine. Each test calls
// makeModels before show, because show hands the current model pointers to the window.
Q_IMPORT_QML_PLUGIN(Tarnwick_SchedulePlugin)
Q_IMPORT_QML_PLUGIN(Tarnwick_ReportsPlugin)

namespace tarnwick::test {
namespace {

using Keys = SchedulerPreferenceKeys;

class ScheduleQmlTest : public TempEnvironmentTest {
protected:
    // Every fixture starts with one stored bookmark key, which the folder check counts when no
    // vault is active, so the screens show their controls; TheThreeMessages removes it to reach
    // the no-folders message.
    ScheduleQmlTest() { rig.defaults.setValue(QStringLiteral("bookmark:/home/u/Documents"), QByteArray("b")); }

    // Earlier models stay alive: the windows made over them live until the test ends.
    void makeModels(const QVariantMap& stored)
    {
        // Moving out leaves both pointers empty until they are remade below, while the windows of
        // earlier show calls keep using the old objects.
        if (model) {
            earlier.push_back(std::move(model));
            earlier.push_back(std::move(auditSchedule));
        }
        // The stored keys go in before the model is made, because the model reads them when it is
        // created.
        rig.defaults.apply(stored);
        model = rig.model();
        // Lets the refresh the model starts on creation run before a window is shown over it.
        QTest::qWait(20);
        // The audit model's clock reads rig.now at each call and its zone is UTC, so its next-run
        // text depends only on the rig's fixed time and the audit settings.
        auditSchedule = std::make_unique<AuditScheduleControlsModel>(
            AuditScheduleControlsModel::Services { [this] { return rig.now; }, [] { return QTimeZone::utc(); } });
    }

    // Wraps SchedulerView in a Rectangle with the theme's background and passes the three current
    // objects as its required properties. It shows the result at 860 by 760 under the given
    // screenshot name. The returned window may be null, so the tests that use it check first.
    QQuickWindow* show(const QString& screenshot)
    {
        const QByteArray text
            = "import QtQuick\nimport Tarnwick.Shell\nimport Tarnwick.Schedule\nimport Tarnwick.Reports\n"
              "Rectangle {\n"
              "    required property SchedulerViewModel viewModel\n"
              "    required property ConnectionStatus connection\n"
              "    required property AuditScheduleControlsModel auditSchedule\n"
              "    color: Theme.windowBackground\n"
              "    SchedulerView {\n"
              "        id: view\n"
              "        anchors.fill: parent\n"
              "        viewModel: parent.viewModel\n"
              "        connection: parent.connection\n"
              "        auditSchedule: parent.auditSchedule\n"
              "        Component.onCompleted: view.shown()\n"
              "    }\n"
              "}\n";
        // Raw pointers go to QML and the fixture keeps ownership, which is why makeModels parks
        // replaced models instead of deleting them.
        return qml.showSnippet(text, QStringLiteral("Schedule"),
            { { QStringLiteral("viewModel"), QVariant::fromValue(model.get()) },
                { QStringLiteral("connection"), QVariant::fromValue(&connection) },
                { QStringLiteral("auditSchedule"), QVariant::fromValue(auditSchedule.get()) } },
            { 860, 760 }, screenshot);
    }

    // Joins every recorded warning into the failure message, one per line.
    void expectNoWarnings() { EXPECT_TRUE(qml.warnings().isEmpty()) << qml.warnings().join(u'\n').toStdString(); }

    SchedulerRig rig { env };
    ConnectionStatus connection { true, true };
    std::unique_ptr<SchedulerViewModel> model;
    std::unique_ptr<AuditScheduleControlsModel> auditSchedule;
    // Holds both model kinds through their QObject base, in the order they were replaced.
    std::vector<std::unique_ptr<QObject>> earlier;
    // Declared last, so it is destroyed first, before the models and the connection status that
    // its windows refer to.
    QmlTestEngine qml;
};

TEST_F(ScheduleQmlTest, TheThreeMessages)
{
    makeModels({});
    // With both connections off, the screen shows the signed-out message.
    connection.setStorageConnected(false);
    connection.setNetworkConnected(false);
    show(QStringLiteral("schedule-signed-out"));
    // With storage back and no network, the screen shows the offline message.
    connection.setStorageConnected(true);
    show(QStringLiteral("schedule-offline"));
    connection.setNetworkConnected(true);
    // With both connected, only the missing folders are left: the seeded bookmark goes, and a
    // status refresh lets the model see that it is gone.
    rig.defaults.remove(QStringLiteral("bookmark:/home/u/Documents"));
    model->refreshStatus();
    QTest::qWait(20);
    // Guards the screenshot, which would otherwise show the schedule controls instead of the
    // no-folders message.
    ASSERT_FALSE(model->hasBackups());
    show(QStringLiteral("schedule-no-folders"));
    expectNoWarnings();
}

TEST_F(ScheduleQmlTest, EachMode)
{
    // Screenshot name and the preference keys stored before that mode's models are made.
    struct Mode {
        QString screenshot;
        QVariantMap stored;
    };
    // The last case stores a custom count made of letters, which the model keeps as it is and
    // cannot turn into an interval.
    const std::vector<Mode> modes {
        { QStringLiteral("schedule-on-demand"), { { Keys::mode, QStringLiteral("On-Demand") } } },
        { QStringLiteral("schedule-hourly"), { { Keys::mode, QStringLiteral("Hourly") }, { Keys::runAtLoad, true } } },
        { QStringLiteral("schedule-daily"),
            { { Keys::mode, QStringLiteral("Daily") }, { Keys::hour, 7 }, { Keys::minute, 5 } } },
        { QStringLiteral("schedule-weekly"),
            { { Keys::mode, QStringLiteral("Weekly") }, { Keys::weekday, 6 }, { Keys::hour, 21 },
                { Keys::minute, 30 } } },
        { QStringLiteral("schedule-custom-hours"),
            { { Keys::mode, QStringLiteral("Custom") }, { Keys::customUnit, QStringLiteral("hours") },
                { Keys::customMinutes, QStringLiteral("3") } } },
        { QStringLiteral("schedule-custom-unusable-count"),
            { { Keys::mode, QStringLiteral("Custom") }, { Keys::customMinutes, QStringLiteral("soon") } } },
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.screenshot.toStdString());
        // Each mode gets fresh models, and the previous window keeps its own models alive through
        // earlier.
        makeModels(mode.stored);
        QQuickWindow* window = show(mode.screenshot);
        ASSERT_NE(window, nullptr);
        // Checks the item named scheduleScroller with the engine's scrollsBelowHeader helper.
        EXPECT_TRUE(QmlTestEngine::scrollsBelowHeader(window->contentItem(), QStringLiteral("scheduleScroller")));
    }
    expectNoWarnings();
}

TEST_F(ScheduleQmlTest, TheAuditScheduleShowsWhileAuditReportsAreEnabled)
{
    // The audit settings are set before the models are made and describe a weekly report on
    // weekday 2 at 03:15.
    AuditReportSettings::setEnabled(true);
    AuditReportSettings::setFrequency(BackupAuditReportFrequency::weekly);
    AuditReportSettings::setWeekday(2);
    AuditReportSettings::setHour(3);
    AuditReportSettings::setMinute(15);
    makeModels({ { Keys::mode, QStringLiteral("Daily") } });
    show(QStringLiteral("schedule-daily-with-audit-reports"));
    EXPECT_TRUE(auditSchedule->showsNextRun());
    // The expected text is that weekly slot as reached from the rig's fixed clock in UTC.
    EXPECT_EQ(auditSchedule->nextRunText(), QStringLiteral("2026-03-09 03:15:00"));

    // The theme manager is shared by the whole process, so the dark theme is set back to system
    // before the test goes on.
    ThemeManager::shared().setTheme(AppTheme::dark);
    show(QStringLiteral("schedule-daily-with-audit-reports-dark"));
    ThemeManager::shared().setTheme(AppTheme::system);

    // On-Demand: the audit schedule is dimmed and says why; no next run.
    auditSchedule->setBackupSchedulerActive(false);
    EXPECT_FALSE(auditSchedule->showsNextRun());
    expectNoWarnings();
}

// The controls show the model's values whatever was clicked before: the catch-up switch turned on, then On-Demand
// (which clears it) and Hourly shows it off; a weekday picked and then changed by the model shows the model's day.
TEST_F(ScheduleQmlTest, TheControlsShowTheModelsValuesAfterClicks)
{
    makeModels({ { Keys::mode, QStringLiteral("Hourly") } });
    QQuickWindow* window = show(QString());
    ASSERT_NE(window, nullptr);
    QQuickItem* screen = window->contentItem();
    QQuickItem* missedBackups = QmlTestEngine::findItem(screen, QStringLiteral("missedBackupsSwitch"));
    ASSERT_NE(missedBackups, nullptr);
    // The switch itself is the drawn track beside the (empty) label.
    QQuickItem* track = missedBackups->childItems().last();
    // Clicks the mode's label and waits up to ten seconds for the model to select it and for its
    // apply to end. It then lets the screen settle so the switch reflects the model.
    const auto pickMode = [&](const QString& mode) {
        QmlTestEngine::click(QmlTestEngine::findText(screen, mode));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->selectedModeRawValue() == mode; }, 10000));
        ASSERT_TRUE(SchedulerRig::waitUntilSettled(*model));
        QmlTestEngine::settle(100);
    };

    // Clicking the track turns the catch-up on in the model, on the switch and in the stored
    // preferences.
    QmlTestEngine::click(track);
    ASSERT_TRUE(model->runAtLoad());
    EXPECT_TRUE(missedBackups->property("checked").toBool());
    EXPECT_TRUE(rig.defaults.boolValue(Keys::runAtLoad));
    // On-Demand clears the catch-up in the model.
    pickMode(QStringLiteral("On-Demand"));
    EXPECT_FALSE(model->runAtLoad());
    pickMode(QStringLiteral("Hourly"));
    // Back on Hourly the stored value is still off, and the switch must show that rather than its
    // last clicked state.
    EXPECT_FALSE(rig.defaults.boolValue(Keys::runAtLoad));
    EXPECT_FALSE(missedBackups->property("checked").toBool()) << "the switch shows what the helper reads";
    QmlTestEngine::click(track);
    EXPECT_TRUE(missedBackups->property("checked").toBool());
    EXPECT_TRUE(rig.defaults.boolValue(Keys::runAtLoad));

    pickMode(QStringLiteral("Weekly"));
    QQuickItem* weekday = QmlTestEngine::findItem(screen, QStringLiteral("weekdayPicker"));
    ASSERT_NE(weekday, nullptr);
    // Opens the picker and waits for its list before a day is picked by name.
    QmlTestEngine::click(weekday);
    QmlTestEngine::settle(300);
    // Names are indexed from zero and weekdays from one, so clicking the name at index 2 selects
    // weekday 3.
    QmlTestEngine::click(QmlTestEngine::findText(screen, model->weekdayNames().at(2)));
    EXPECT_EQ(model->selectedWeekday(), 3);
    QmlTestEngine::settle(300);
    model->setSelectedWeekday(5);
    // The picker follows the model, so weekday 5 shows the name at index 4.
    EXPECT_EQ(weekday->property("displayText").toString(), model->weekdayNames().at(4));
    // A stored day outside the week shows no day rather than Sunday.
    model->setSelectedWeekday(9);
    EXPECT_EQ(weekday->property("displayText").toString(), QString());
    expectNoWarnings();
}

TEST_F(ScheduleQmlTest, EveryQmlFileOfTheModuleLoads)
{
    makeModels({});
    QStringList files;
    // Lists every .qml file in the module's resource directory.
    for (QDirIterator it(QStringLiteral(":/qt/qml/Tarnwick/Schedule"), { QStringLiteral("*.qml") }); it.hasNext();)
        files.append(QFileInfo(it.next()).fileName());
    // Makes sure the resource path found files, so the loop below cannot pass with nothing to
    // check.
    ASSERT_GE(files.size(), 4);
    // One engine for all: the engines of the test support record warnings through one message handler each.
    for (const QString& file : std::as_const(files)) {
        SCOPED_TRACE(file.toStdString());
        QVariantMap properties;
        // Only these three files get properties; every other file is created with none.
        if (file == u"SchedulerView.qml") {
            properties = { { QStringLiteral("viewModel"), QVariant::fromValue(model.get()) },
                { QStringLiteral("connection"), QVariant::fromValue(&connection) },
                { QStringLiteral("auditSchedule"), QVariant::fromValue(auditSchedule.get()) } };
        } else if (file == u"TimeOfDayStepper.qml") {
            properties = { { QStringLiteral("viewModel"), QVariant::fromValue(model.get()) } };
        } else if (file == u"SchedulerScreen.qml") {
            properties = { { QStringLiteral("schedulerViewModel"), QVariant::fromValue(model.get()) } };
        }
        QQmlComponent component(&qml.engine(), QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/Schedule/") + file));
        QObject* object = component.createWithInitialProperties(properties);
        // Prints the component's errors when it cannot be created, then goes on with the next
        // file.
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        if (object)
            qml.showInWindow(object, QSize(800, 600));
        QmlTestEngine::settle(100);
        // Warnings are checked after each file, so the scoped trace names the file that caused
        // them.
        expectNoWarnings();
    }
}

} // namespace
} // namespace tarnwick::test
