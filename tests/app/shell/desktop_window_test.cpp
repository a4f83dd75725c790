// The main window on a real X display under a window manager, as a person sees it: decorated by the desktop (title
// bar and its buttons), in the light and the dark look, with the application menu open and with an overlay whose
// blur covers the window. The pictures are saved for scripts/screenshots; without an X display the test is skipped.

#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/services/theme/theme_manager.h"
#include "app/shell/main_window_view_model.h"
#include "app/shell/reports_badge_model.h"

#include "tests/app/shell/qml_test_support.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using test::QmlTestEngine;

namespace {

class DesktopWindowTest : public test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display with a window manager (scripts/screenshots runs it)";
    }
    void TearDown() override { ThemeManager::shared().setTheme(AppTheme::system); }

    // The window with the frame the window manager drew around it, as the screen shows it.
    static QString grabFramed(QQuickWindow* window, const QString& name)
    {
        QmlTestEngine::settle(500);
        const QRect frame = window->frameGeometry();
        const QPixmap picture = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        const QString path = QStringLiteral(TARNWICK_SCREENSHOT_DIR) + u'/' + name + QStringLiteral(".png");
        QDir().mkpath(QStringLiteral(TARNWICK_SCREENSHOT_DIR));
        picture.save(path);
        return path;
    }

    GlobalMessageManager messages;
    WindowOverlay overlay;
};

TEST_F(DesktopWindowTest, TheDesktopDecoratesTheWindowInBothLooks)
{
    for (const AppTheme theme : { AppTheme::light, AppTheme::dark }) {
        const QString look = theme == AppTheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
        SCOPED_TRACE(look.toStdString());
        ThemeManager::shared().setTheme(theme);
        MainWindowViewModel viewModel(&messages, &overlay, new ReportsBadgeModel(nullptr, &messages));
        QmlTestEngine engine;
        auto* window = qobject_cast<QQuickWindow*>(engine.create(
            QStringLiteral("MainWindow.qml"), { { QStringLiteral("viewModel"), QVariant::fromValue(&viewModel) } }));
        ASSERT_NE(window, nullptr) << engine.warnings().join(u'\n').toStdString();
        window->setPosition(80, 60);
        window->show();
        // The window manager puts its frame around the window: the frame is larger than the window itself.
        EXPECT_TRUE(QTest::qWaitFor([window] { return window->frameGeometry().height() > window->height(); }, 10000));
        EXPECT_FALSE(window->flags().testFlag(Qt::FramelessWindowHint));
        const QImage framed(grabFramed(window, QStringLiteral("desktop-main-window-") + look));
        EXPECT_EQ(framed.height(), window->frameGeometry().height());

        QTest::keyClick(window, Qt::Key_F10);
        grabFramed(window, QStringLiteral("desktop-main-window-app-menu-") + look);
        QTest::keyClick(window, Qt::Key_Escape);

        // An overlay blurs what lies beneath it: the window's sharp edges are gone under the backdrop.
        QTest::keyClick(window, Qt::Key_Question, Qt::ControlModifier);
        EXPECT_TRUE(QTest::qWaitFor([this] { return overlay.isPresented(); }, 10000));
        // However slowly the virtual display draws the blur, the picture shows it in full.
        QmlTestEngine::settleOverlay(window);
        grabFramed(window, QStringLiteral("desktop-main-window-overlay-") + look);
        overlay.dismiss();
        EXPECT_EQ(engine.warnings(), QStringList());
        window->hide();
    }
}

} // namespace
