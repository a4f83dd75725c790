#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/shell/clean_uninstall_view_model.h"
#include "app/shell/hold_to_confirm_controller.h"
#include "app/shell/icon_set.h"
#include "app/shell/main_window_view_model.h"
#include "app/shell/progress_math.h"
#include "app/shell/reports_badge_model.h"
#include "app/shell/shell_notification_names.h"
#include "app/shell/status_item_controller.h"
#include "app/shell/window_placement.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"

#include "tests/support/contrast.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

TEST(ProgressMath, GuardsAgainstNanAndInfinityBeforeAnyIntegerConversion)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ProgressMath::wholePercent(nan), 0);
    EXPECT_EQ(ProgressMath::wholePercent(inf), 100);
    EXPECT_EQ(ProgressMath::wholePercent(-inf), 0);
    EXPECT_EQ(ProgressMath::wholePercent(0.999), 99);
    EXPECT_EQ(ProgressMath::clampedFraction(5, 0), 0);
    EXPECT_EQ(ProgressMath::clampedFraction(nan, 10), 0);
    EXPECT_EQ(ProgressMath::clampedFraction(5, inf), 0);
    EXPECT_EQ(ProgressMath::clampedFraction(120, 100), 1);
    // The bar never moves back, and a value above the total fills it and no more.
    EXPECT_EQ(ProgressMath::forwardOnly(80, 20, 100), 80);
    EXPECT_EQ(ProgressMath::forwardOnly(80, 90, 100), 90);
    EXPECT_EQ(ProgressMath::forwardOnly(10, 120, 100), 100);
    EXPECT_EQ(ProgressMath::forwardOnly(10, -5, 100), 10);
    EXPECT_EQ(ProgressMath::forwardOnly(10, nan, 100), 10);
}

TEST(HoldToConfirm, RunsTheActionOnceAfterAFullHoldAndNeverOnAClick)
{
    test::FakeClock clock;
    HoldToConfirmController hold;
    hold.setClockForTesting(&clock);
    hold.setDuration(1.0);
    QSignalSpy confirmed(&hold, &HoldToConfirmController::confirmed);

    hold.press();
    hold.release();
    EXPECT_EQ(confirmed.count(), 0);
    EXPECT_EQ(hold.progress(), 0);

    hold.press();
    clock.advance(500ms);
    hold.tick();
    EXPECT_DOUBLE_EQ(hold.progress(), 0.5);
    hold.pointerExited();
    EXPECT_EQ(hold.progress(), 0);

    hold.press();
    clock.advance(1500ms);
    hold.tick();
    hold.tick();
    EXPECT_EQ(confirmed.count(), 1);
    EXPECT_EQ(hold.accessibilityLabel(), QStringLiteral("Confirmed"));
    // Pressing again does nothing until the pointer has left once.
    hold.release();
    hold.press();
    clock.advance(1500ms);
    hold.tick();
    EXPECT_EQ(confirmed.count(), 1);
    hold.pointerExited();
    hold.press();
    clock.advance(1500ms);
    hold.tick();
    EXPECT_EQ(confirmed.count(), 2);

    hold.setDisabled(true);
    hold.pointerExited();
    hold.press();
    EXPECT_FALSE(hold.isPressing());
}

BackupReport report(bool success, qint64 uploaded, qint64 failed, bool viewed = false)
{
    return BackupReport(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), success, uploaded, 0, failed, {}, {},
        std::nullopt, viewed, std::nullopt, std::nullopt, std::nullopt);
}

TEST(ReportsBadge, CountsUnreadReportsAndTakesTheWorstColour)
{
    ReportsBadgeModel badge(nullptr, nullptr);
    badge.setReports({ report(false, 0, 3, true) });
    EXPECT_FALSE(badge.isVisible());

    QList<BackupReport> reports;
    for (int index = 0; index < 49; ++index)
        reports.append(report(true, 1, 0));
    badge.setReports(reports);
    EXPECT_EQ(badge.text(), QStringLiteral("49"));
    EXPECT_EQ(badge.severity(), QStringLiteral("success"));

    reports.append(report(false, 0, 1));
    badge.setReports(reports);
    EXPECT_EQ(badge.text(), QStringLiteral("50+"));
    EXPECT_EQ(badge.severity(), QStringLiteral("error"));
    EXPECT_EQ(badge.accessibilityLabel(), QStringLiteral("50 unread activity reports with failures"));

    badge.setReports({ report(true, 5, 2) });
    EXPECT_EQ(badge.accessibilityLabel(), QStringLiteral("1 unread activity reports with warnings"));
}

class MainWindowModelTest : public test::TempEnvironmentTest {
protected:
    GlobalMessageManager messages;
    WindowOverlay overlay;
    ReportsBadgeModel badge { nullptr, nullptr };
    MainWindowViewModel model { &messages, &overlay, &badge };
};

TEST_F(MainWindowModelTest, FollowsConnectionAndSignInChanges)
{
    using State = MainWindowViewModel::ConnectionState;
    struct Case {
        const char* name;
        std::vector<State> states; // the first one is the start
        NavSelection::Tab start;
        NavSelection::Tab expected;
    };
    const std::vector<Case> cases = {
        { "nothing connected after the first check", { {}, { true, false, false, false } }, NavSelection::Backup,
            NavSelection::Settings },
        { "restore still running waits", { { false, false, true, false }, { true, false, true, false } },
            NavSelection::Backup, NavSelection::Backup },
        { "restore ends without a user", { { true, false, true, false }, { true, false, false, false } },
            NavSelection::Backup, NavSelection::Settings },
        { "restore ends with a user", { { true, false, true, false }, { true, false, false, true } },
            NavSelection::Backup, NavSelection::Backup },
        { "connection comes up on settings", { { true, false, false, false }, { true, true, false, false } },
            NavSelection::Settings, NavSelection::Backup },
        { "connection comes up on restore", { { true, false, false, false }, { true, true, false, false } },
            NavSelection::Restore, NavSelection::Restore },
        { "connection lost with a Google user", { { true, true, false, true }, { true, false, false, true } },
            NavSelection::Restore, NavSelection::Restore },
        { "initial values select nothing", { { true, false, false, false } }, NavSelection::Backup,
            NavSelection::Backup },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindowViewModel fresh(&messages, &overlay, &badge);
        fresh.select(c.start);
        for (const State& state : c.states)
            fresh.applyConnectionState(state);
        EXPECT_EQ(fresh.selection(), c.expected);
    }
}

TEST_F(MainWindowModelTest, SwitchesTabsOnNotificationsAndShowsAuditWhenEnabled)
{
    NotificationCenter::defaultCenter().post(ShellNotificationNames::showReportsTab);
    EXPECT_EQ(model.selection(), NavSelection::Reports);
    NotificationCenter::defaultCenter().post(ShellNotificationNames::showSettingsTab);
    EXPECT_EQ(model.selection(), NavSelection::Settings);

    EXPECT_FALSE(model.showsAuditNav());
    SharedDefaults::appGroup()->setValue(QStringLiteral("auditReports.enabled"), true);
    NotificationCenter::defaultCenter().post(ShellNotificationNames::auditReportsSettingsChanged);
    EXPECT_TRUE(model.showsAuditNav());
    model.select(NavSelection::AuditReports);
    SharedDefaults::appGroup()->setValue(QStringLiteral("auditReports.enabled"), false);
    NotificationCenter::defaultCenter().post(ShellNotificationNames::auditReportsSettingsChanged);
    EXPECT_FALSE(model.showsAuditNav());
    EXPECT_EQ(model.selection(), NavSelection::AuditReports);
}

// The tray menu ends with the application's own commands; the helper's tray keeps its own items.
TEST(StatusItemMenu, EndsWithOpenAboutAndQuit)
{
    StatusItemController controller;
    QMenu menu;
    MenuBarMenuModel model;
    model.schedulerStatusLine = QStringLiteral("Scheduler: Off");
    model.lastBackupLine = QStringLiteral("Last backup: Never");
    model.nextBackupLine = QStringLiteral("Next backup: \u2014");
    controller.rebuildStatusMenu(&menu, model);
    QStringList texts;
    for (QAction* action : menu.actions())
        texts.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    EXPECT_EQ(texts.mid(texts.size() - 4),
        (QStringList { QStringLiteral("Open Tarnwick"), QStringLiteral("---"), QStringLiteral("About Tarnwick"),
            QStringLiteral("Quit Tarnwick") }));
    QSignalSpy about(&controller, &StatusItemController::aboutRequested);
    QSignalSpy quit(&controller, &StatusItemController::quitRequested);
    menu.actions().at(texts.indexOf(QStringLiteral("About Tarnwick")))->trigger();
    menu.actions().at(texts.indexOf(QStringLiteral("Quit Tarnwick")))->trigger();
    EXPECT_EQ(about.size(), 1);
    EXPECT_EQ(quit.size(), 1);
}

// A failed last backup is an item of its own under the three lines; choosing it asks for that run's detail.
TEST(StatusItemMenu, AFailedLastBackupLeadsToItsDetail)
{
    StatusItemController controller;
    QMenu menu;
    MenuBarMenuModel model;
    model.schedulerStatusLine = QStringLiteral("Scheduler: On (Daily)");
    model.lastBackupLine = QStringLiteral("Last backup: Never");
    model.nextBackupLine = QStringLiteral("Next backup: \u2014");
    model.lastBackupFailureLine = QStringLiteral("Last backup failed \u2014 17 files not backed up");
    model.lastBackupFailureReportID = QStringLiteral("6f1c2a90-1b2c-4d3e-8f40-5a6b7c8d9e0f");
    controller.rebuildStatusMenu(&menu, model);
    QAction* failure = menu.actions().at(3);
    EXPECT_EQ(failure->text(), model.lastBackupFailureLine);
    EXPECT_TRUE(failure->isEnabled());
    QSignalSpy opened(&controller, &StatusItemController::openReportRequested);
    failure->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().first().toString(), model.lastBackupFailureReportID);
}

// The tray icon, drawn for either look of the desktop, shows on a light and on a dark panel.
TEST(StatusItemIcon, IsReadableOnLightAndDarkPanels)
{
    for (const bool darkPanel : { false, true }) {
        SCOPED_TRACE(darkPanel);
        const QImage icon = IconSet::statusItemIcon(darkPanel).pixmap(22, 22).toImage();
        for (const QColor panel : { QColor(246, 245, 244), QColor(36, 36, 36) }) {
            SCOPED_TRACE(panel.name().toStdString());
            QImage shown(icon.size(), QImage::Format_ARGB32);
            shown.fill(panel);
            QPainter painter(&shown);
            painter.drawImage(0, 0, icon);
            painter.end();
            int readable = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x)
                    readable += test::contrastRatio(shown.pixelColor(x, y), panel) >= 3.0 ? 1 : 0;
            }
            EXPECT_GT(readable, 20);
        }
    }
}

TEST(WindowPlacement, RecentresAFrameNoScreenShows)
{
    const QRect primary(0, 0, 1920, 1080);
    const QRect onScreen(100, 100, 960, 640);
    EXPECT_EQ(WindowPlacement::placeOnScreen(onScreen, { primary }, primary), onScreen);
    const QRect partly(1800, 1000, 960, 640);
    EXPECT_EQ(WindowPlacement::placeOnScreen(partly, { primary }, primary), partly);
    const QRect gone(3000, 200, 960, 640);
    EXPECT_EQ(WindowPlacement::placeOnScreen(gone, { primary }, primary), QRect(480, 220, 960, 640));
}

TEST(CleanUninstallModel, ConfirmationNeedsDeleteExactlyAndBackEmptiesIt)
{
    CleanUninstallViewModel model([]() -> QCoro::Task<QList<CleanupAction>> { co_return {}; }, 60000);
    model.continueToConfirmation();
    struct Case {
        QString text;
        bool canDelete;
        bool hint;
    };
    for (const Case& c : std::vector<Case> { { QString(), false, false }, { QStringLiteral("delete"), false, true },
             { QStringLiteral(" DELETE"), false, true }, { QStringLiteral("DELETE "), false, true },
             { QStringLiteral("DELETE"), true, false } }) {
        SCOPED_TRACE(c.text.toStdString());
        model.setConfirmationText(c.text);
        EXPECT_EQ(model.canDelete(), c.canDelete);
        EXPECT_EQ(model.showsMismatchHint(), c.hint);
    }
    model.back();
    model.continueToConfirmation();
    EXPECT_EQ(model.confirmationText(), QString());
    EXPECT_FALSE(model.canDelete());
}

TEST(CleanUninstallModel, CompletionTellsFailuresApartAndQuitsAfterTheDelay)
{
    CleanUninstallViewModel model(
        []() -> QCoro::Task<QList<CleanupAction>> {
            co_return QList<CleanupAction> { { QStringLiteral("Signed out from all providers"), true },
                { QStringLiteral("Failed to delete keyring items: no keyring"), false } };
        },
        50);
    QSignalSpy quit(&model, &CleanUninstallViewModel::quitRequested);
    model.continueToConfirmation();
    model.setConfirmationText(QStringLiteral("DELETE"));
    model.deleteAllData();
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.showCompletion(); }, 10000));
    EXPECT_TRUE(model.hasFailures());
    EXPECT_EQ(model.completionTitle(), QStringLiteral("Cleanup Incomplete"));
    EXPECT_TRUE(quit.wait(2000));
    EXPECT_EQ(quit.count(), 1);
}

} // namespace
