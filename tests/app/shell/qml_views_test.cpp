// Every QML file of the shell is loaded with its view model, fails the test on any QML warning, and the main
// states are saved as screenshots.

#include "app/services/cleanup/cleanup_manager.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/services/theme/theme_manager.h"
#include "app/shell/about_view_model.h"
#include "app/shell/clean_uninstall_view_model.h"
#include "app/shell/main_window_view_model.h"
#include "app/shell/reports_badge_model.h"
#include "core/reports/backup_report.h"

#include "tests/app/shell/qml_test_support.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace tarnwick;
using test::QmlTestEngine;

namespace {

// A backup report with a fresh id and the current time. Only the success flag, the uploaded and
// failed counts and the viewed flag vary; every other argument is zero, empty or unset.
BackupReport report(bool success, qint64 uploaded, qint64 failed, bool viewed = false)
{
    return BackupReport(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), success, uploaded, 0, failed, {}, {},
        std::nullopt, viewed, std::nullopt, std::nullopt, std::nullopt);
}

// ThemeManager::shared() is process-wide, so each test starts in the light look, which keeps
// screenshots comparable, and hands the system look back afterwards.
class QmlViewsTest : public test::TempEnvironmentTest {
protected:
    void SetUp() override { ThemeManager::shared().setTheme(AppTheme::light); }
    void TearDown() override { ThemeManager::shared().setTheme(AppTheme::system); }

    // Compares against an empty list, so a failure prints every recorded warning.
    void expectNoWarnings(const QmlTestEngine& engine) { EXPECT_EQ(engine.warnings(), QStringList()); }

    // A screenshot that is not blank: more than one colour drawn.
    static void expectDrawn(const QString& path)
    {
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        QSet<QRgb> colours;
        // Samples every seventh pixel in both directions. A 400 by 300 image gives 58 by 43, or
        // 2494 samples, and more than three distinct colours must appear among them.
        for (int y = 0; y < image.height(); y += 7) {
            for (int x = 0; x < image.width(); x += 7)
                colours.insert(image.pixel(x, y));
        }
        EXPECT_GT(colours.size(), 3) << path.toStdString();
    }

    // The main window over `viewModel`, shown; nullptr (and a failure) when it does not load.
    static QQuickWindow* showMainWindow(QmlTestEngine& engine, MainWindowViewModel& viewModel)
    {
        // The cast yields nullptr both when loading fails and when the file's root is not a
        // window.
        auto* window = qobject_cast<QQuickWindow*>(engine.create(
            QStringLiteral("MainWindow.qml"), { { QStringLiteral("viewModel"), QVariant::fromValue(&viewModel) } }));
        EXPECT_NE(window, nullptr) << engine.warnings().join(u'\n').toStdString();
        if (window)
            window->show();
        return window;
    }

    // Shared by the view models of a test, so the test can drive toasts and overlays directly.
    GlobalMessageManager messages;
    WindowOverlay overlay;
};

TEST_F(QmlViewsTest, MainWindowInBothLooks)
{
    ReportsBadgeModel badge(nullptr, nullptr);
    // One successful report and one failed report, so the badge has something to show in the
    // screenshot.
    badge.setReports({ report(true, 3, 0), report(false, 0, 2) });
    MainWindowViewModel viewModel(&messages, &overlay, &badge);
    // A new engine per look means each look is loaded after its theme is set and its warnings are
    // checked on their own; the view model is reused across both looks.
    for (const AppTheme theme : { AppTheme::light, AppTheme::dark }) {
        ThemeManager::shared().setTheme(theme);
        QmlTestEngine engine;
        QQuickWindow* window = showMainWindow(engine, viewModel);
        ASSERT_NE(window, nullptr);
        QmlTestEngine::settle();
        expectDrawn(QmlTestEngine::saveScreenshot(
            window, theme == AppTheme::dark ? QStringLiteral("main-window-dark") : QStringLiteral("main-window")));
        // Every tab can be shown.
        for (auto tab : { NavSelection::Reports, NavSelection::Scheduler, NavSelection::Restore, NavSelection::Settings,
                 NavSelection::AuditReports, NavSelection::Backup })
            viewModel.select(tab);
        // The tabs are switched one after another without waiting between them, then events run
        // for 50 ms before warnings are checked.
        QmlTestEngine::settle(50);
        expectNoWarnings(engine);
    }
}

// The application menu is reachable from the window: About, Keyboard Shortcuts and Quit, each doing its part.
TEST_F(QmlViewsTest, TheApplicationMenuOffersAboutShortcutsAndQuit)
{
    MainWindowViewModel viewModel(&messages, &overlay, new ReportsBadgeModel(nullptr, &messages));
    QmlTestEngine engine;
    QQuickWindow* window = showMainWindow(engine, viewModel);
    ASSERT_NE(window, nullptr);
    QmlTestEngine::settle();
    // The test expects F10 to open the menu whose object name is "applicationMenu".
    QTest::keyClick(window, Qt::Key_F10);
    QmlTestEngine::settle();
    QObject* menu = window->findChild<QObject*>(QStringLiteral("applicationMenu"));
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->property("visible").toBool());
    expectDrawn(QmlTestEngine::saveScreenshot(window, QStringLiteral("main-window-app-menu")));

    QStringList titles;
    QList<QObject*> items;
    // Walks the menu's items through count and itemAt, called by name. Entries with empty text,
    // such as separators, are skipped, so titles holds only the named actions, in menu order.
    for (int index = 0; index < menu->property("count").toInt(); ++index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        if (item && !item->property("text").toString().isEmpty()) {
            titles.append(item->property("text").toString());
            items.append(item);
        }
    }
    EXPECT_EQ(titles,
        (QStringList {
            QStringLiteral("About Tarnwick"), QStringLiteral("Keyboard Shortcuts"), QStringLiteral("Quit Tarnwick") }));
    QSignalSpy about(&viewModel, &MainWindowViewModel::aboutRequested);
    QSignalSpy quit(&viewModel, &MainWindowViewModel::quitRequested);
    // Emits each item's triggered signal directly. This runs About, Keyboard Shortcuts and Quit in
    // that order, so each should request its action once.
    for (QObject* item : items)
        QMetaObject::invokeMethod(item, "triggered");
    QmlTestEngine::settle();
    EXPECT_EQ(about.size(), 1);
    EXPECT_EQ(quit.size(), 1);
    // Keyboard Shortcuts shows the list over the window.
    EXPECT_TRUE(overlay.isPresented());
    expectDrawn(QmlTestEngine::saveScreenshot(window, QStringLiteral("main-window-keyboard-shortcuts")));
    // The overlay is dismissed before Ctrl+Q, so the shortcut is sent to the plain window and must
    // raise a second quit request.
    overlay.dismiss();
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quit.size(), 2);
    expectNoWarnings(engine);
}

// A toast shows a tick, a warning triangle when some of the work failed, or a stop sign.
TEST_F(QmlViewsTest, ToastOverTheMainWindow)
{
    MainWindowViewModel viewModel(&messages, &overlay, new ReportsBadgeModel(nullptr, &messages));
    QmlTestEngine engine;
    QQuickWindow* window = showMainWindow(engine, viewModel);
    ASSERT_NE(window, nullptr);
    // One toast kind: the screenshot name, the call that shows the toast, and the icon name the
    // toast must use.
    struct Case {
        const char* screenshot;
        std::function<void()> show;
        const char* icon;
    };
    const std::vector<Case> cases {
        { "toast-success", [this] { messages.show(QStringLiteral("All files are up to date."), true, 30); },
            "checkmark.circle.fill" },
        { "toast-partial",
            [this] { messages.showPartial(QStringLiteral("Backup finished \u2014 4 uploaded, 1 failed"), 30); },
            "exclamationmark.triangle.fill" },
        { "toast-failure",
            [this] {
                messages.show(QStringLiteral("Backup is already running. Quit Tarnwick Helper or any other Tarnwick "
                                             "window and try again."),
                    false, 30);
            },
            "xmark.octagon.fill" },
    };
    // All three toasts appear in turn over the same window; each is given 700 ms before its icon
    // is read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenshot);
        c.show();
        QmlTestEngine::settle(700);
        // The icon is found by object name; its name is compared as std::string so that a mismatch
        // prints readably.
        QQuickItem* icon = QmlTestEngine::findItem(window->contentItem(), QStringLiteral("toastIcon"));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->property("name").toString().toStdString(), c.icon);
        expectDrawn(QmlTestEngine::saveScreenshot(window, QLatin1String(c.screenshot)));
    }
    // The last toast is closed before warnings are checked.
    messages.dismiss();
    expectNoWarnings(engine);
}

TEST_F(QmlViewsTest, AboutWindow)
{
    AboutViewModel viewModel;
    QmlTestEngine engine;
    // The About window is its own top-level window, so the created root is cast and shown directly
    // rather than wrapped.
    auto* window = qobject_cast<QQuickWindow*>(engine.create(
        QStringLiteral("AboutWindow.qml"), { { QStringLiteral("viewModel"), QVariant::fromValue(&viewModel) } }));
    ASSERT_NE(window, nullptr) << engine.warnings().join(u'\n').toStdString();
    window->show();
    QmlTestEngine::settle();
    expectDrawn(QmlTestEngine::saveScreenshot(window, QStringLiteral("about")));
    expectNoWarnings(engine);
}

TEST_F(QmlViewsTest, CleanUninstallScreens)
{
    // The cleanup coroutine returns five actions with exactly one failure, so the completion
    // screen shows a failed step among successful ones.
    CleanUninstallViewModel viewModel(
        []() -> QCoro::Task<QList<CleanupAction>> {
            co_return QList<CleanupAction> { { QStringLiteral("Signed out from all providers"), true },
                { QStringLiteral("Unregistered autostart entries"), true },
                { QStringLiteral("Deleted keyring key: master_key.google_drive"), true },
                { QStringLiteral("Failed to delete container: Permission denied"), false },
                { QStringLiteral("Closed mapping database"), true } };
        },
        60000);
    QmlTestEngine engine;
    auto* window = qobject_cast<QQuickWindow*>(engine.create(QStringLiteral("CleanUninstallWindow.qml"),
        { { QStringLiteral("viewModel"), QVariant::fromValue(&viewModel) } }));
    ASSERT_NE(window, nullptr) << engine.warnings().join(u'\n').toStdString();
    window->show();
    QmlTestEngine::settle();
    expectDrawn(QmlTestEngine::saveScreenshot(window, QStringLiteral("uninstall-warning")));
    // The screens are walked in order: warning, confirmation, completion. The confirmation
    // screenshot is taken with "delete" typed; "DELETE" is set only just before deleteAllData.
    viewModel.continueToConfirmation();
    viewModel.setConfirmationText(QStringLiteral("delete"));
    QmlTestEngine::settle();
    expectDrawn(QmlTestEngine::saveScreenshot(window, QStringLiteral("uninstall-confirmation")));
    viewModel.setConfirmationText(QStringLiteral("DELETE"));
    viewModel.deleteAllData();
    // Lets the event loop run so the cleanup coroutine can finish and the completion screen can
    // appear.
    QmlTestEngine::settle();
    expectDrawn(QmlTestEngine::saveScreenshot(window, QStringLiteral("uninstall-completion")));
    expectNoWarnings(engine);
}

TEST_F(QmlViewsTest, ButtonRolesAndComponentsInBothLooks)
{
    // One snippet places the module's buttons, toggles, badges, progress bar, pickers and
    // backgrounds together in a 640 by 420 rectangle, so a single screenshot per look covers them.
    const QByteArray gallery = R"(
import QtQuick
import Tarnwick.Shell
Rectangle {
    width: 640; height: 420
    color: Theme.windowBackground
    Column {
        x: 20; y: 20; spacing: 18
        Row {
            spacing: 12
            TarnwickButton { text: "Primary"; role: "primary" }
            TarnwickButton { text: "Secondary"; role: "secondary" }
            TarnwickButton { text: "Outline"; role: "outline" }
            TarnwickButton { text: "Disabled"; role: "disabled" }
            TarnwickButton { text: "Warning"; role: "warning" }
        }
        Row {
            spacing: 12
            HoldToConfirmButton { text: "Delete Documents"; duration: 1.0; role: "warning" }
            AppButton { Accessible.name: "Plain"; contentItem: Text { text: "Plain"; color: Theme.label } }
            TarnwickToggle { text: "Menu bar icon"; checked: true }
            TarnwickToggle { text: "Off"; checked: false }
        }
        AnimatedProgressView { width: 400; height: 8; value: 62; total: 100 }
        Row {
            spacing: 16
            TypingText { text: "Uploading"; dotCount: 2 }
            ReportSectionNavIcon { systemName: "doc.plaintext"; size: 20; accessibilityLabel: "Reports" }
            ScheduleStatusBadge { isActive: true }
            ScheduleStatusBadge { isActive: false }
            FixedWidthMenuPicker { Accessible.name: "Frequency"; fixedWidth: 140; options: [{ tag: 1, title: "Weekly" }, { tag: 2, title: "Monthly" }]; selection: 2 }
        }
        Row {
            spacing: 16
            TarnwickPopupBackground { width: 120; height: 60 }
            VisualEffectBlur { width: 120; height: 60; material: 21 }
            FadeBackgroundLayer { width: 120; height: 60 }
            TarnwickLoader { width: 160; height: 60; loaderText: "Loading" }
        }
    }
}
)";
    for (const AppTheme theme : { AppTheme::light, AppTheme::dark }) {
        ThemeManager::shared().setTheme(theme);
        QmlTestEngine engine;
        QObject* root = engine.createFromText(gallery);
        ASSERT_NE(root, nullptr) << engine.warnings().join(u'\n').toStdString();
        QQuickWindow* window = engine.showInWindow(root, QSize(640, 420));
        // 700 ms lets the snippet's animations run, for instance the progress bar's glide to 62 of
        // 100.
        QmlTestEngine::settle(700);
        expectDrawn(QmlTestEngine::saveScreenshot(
            window, theme == AppTheme::dark ? QStringLiteral("components-dark") : QStringLiteral("components-light")));
        expectNoWarnings(engine);
    }
}

TEST_F(QmlViewsTest, Badges)
{
    // Three badge models: one successful report; two successful reports, one of them with two
    // failed files; and fifty reports whose first, index 0, failed.
    ReportsBadgeModel success(nullptr, nullptr);
    success.setReports({ report(true, 1, 0) });
    ReportsBadgeModel warning(nullptr, nullptr);
    warning.setReports({ report(true, 5, 2), report(true, 1, 0) });
    ReportsBadgeModel failure(nullptr, nullptr);
    QList<BackupReport> many;
    for (int index = 0; index < 50; ++index)
        many.append(report(index != 0, 1, 0));
    failure.setReports(many);
    // The three models are required properties, so they must arrive as initial properties;
    // creating the snippet without any one of them fails.
    const QByteArray row = R"(
import QtQuick
import Tarnwick.Shell
Rectangle {
    required property ReportsBadgeModel first
    required property ReportsBadgeModel second
    required property ReportsBadgeModel third
    width: 200; height: 60
    color: Theme.windowBackground
    Row {
        x: 20; y: 18; spacing: 16
        ReportsBadgeView { model: first }
        ReportsBadgeView { model: second }
        ReportsBadgeView { model: third }
        ScheduleStatusBadge { isActive: true }
    }
}
)";
    QmlTestEngine engine;
    QObject* root = engine.createFromText(row,
        { { QStringLiteral("first"), QVariant::fromValue(&success) },
            { QStringLiteral("second"), QVariant::fromValue(&warning) },
            { QStringLiteral("third"), QVariant::fromValue(&failure) } });
    ASSERT_NE(root, nullptr) << engine.warnings().join(u'\n').toStdString();
    QQuickWindow* window = engine.showInWindow(root, QSize(200, 60));
    QmlTestEngine::settle();
    expectDrawn(QmlTestEngine::saveScreenshot(window, QStringLiteral("badges")));
    expectNoWarnings(engine);
}

// Files not covered above load on their own with small stand-ins for their inputs.
TEST_F(QmlViewsTest, EveryQmlFileOfTheModuleLoads)
{
    ReportsBadgeModel badge(nullptr, nullptr);
    MainWindowViewModel viewModel(&messages, &overlay, &badge);
    AboutViewModel about;
    CleanUninstallViewModel uninstall([]() -> QCoro::Task<QList<CleanupAction>> { co_return {}; }, 60000);
    const QVariantMap inputs = {
        { QStringLiteral("viewModel"), QVariant::fromValue(&viewModel) },
    };
    QStringList files;
    // Lists every .qml file under the module's qrc folder.
    for (QDirIterator it(QStringLiteral(":/qt/qml/Tarnwick/Shell"), { QStringLiteral("*.qml") }); it.hasNext();)
        files.append(QFileInfo(it.next()).fileName());
    // Requiring at least 30 files keeps a wrong resource path, which would list nothing, from
    // passing silently.
    ASSERT_GE(files.size(), 30);
    for (const QString& file : std::as_const(files)) {
        SCOPED_TRACE(file.toStdString());
        // A fresh engine per file keeps one file's warnings from being blamed on the next.
        QmlTestEngine engine;
        QVariantMap properties;
        // Each file gets the view model or manager it expects, chosen by name; files not matched
        // here are created with no properties.
        if (file == QLatin1String("AboutWindow.qml") || file == QLatin1String("AboutView.qml"))
            properties = { { QStringLiteral("viewModel"), QVariant::fromValue(&about) } };
        else if (file.startsWith(QLatin1String("CleanUninstall")))
            properties = { { QStringLiteral("viewModel"), QVariant::fromValue(&uninstall) } };
        else if (file == QLatin1String("GlobalMessageView.qml"))
            properties = { { QStringLiteral("manager"), QVariant::fromValue(&messages) } };
        else if (file == QLatin1String("ReportsBadgeView.qml"))
            properties = { { QStringLiteral("model"), QVariant::fromValue(&badge) } };
        else if (file == QLatin1String("WindowOverlayHost.qml"))
            properties = { { QStringLiteral("overlay"), QVariant::fromValue(&overlay) } };
        else if (QStringList { QStringLiteral("MainWindow.qml"), QStringLiteral("MainContainer.qml"),
                     QStringLiteral("ContentContainer.qml"), QStringLiteral("SidebarView.qml"),
                     QStringLiteral("AppMenuButton.qml"), QStringLiteral("KeyboardShortcutsView.qml") }
                     .contains(file))
            properties = inputs;
        QObject* object = engine.create(file, properties);
        EXPECT_NE(object, nullptr);
        // A window root is shown as it is; any other object is wrapped in a 400 by 300 window. A
        // null object only records its error, which the warning check below then reports.
        if (auto* window = qobject_cast<QQuickWindow*>(object))
            window->show();
        else if (object)
            engine.showInWindow(object, QSize(400, 300));
        QmlTestEngine::settle(100);
        expectNoWarnings(engine);
    }
}

} // namespace
