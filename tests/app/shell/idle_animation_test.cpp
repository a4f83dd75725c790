// Nothing animates that is not on screen: an endless animation or a repeating timer whose item is hidden (a screen
// that is not the current tab, a button that is not shown) or whose window is closed to the tray still redraws or
// wakes the window, a processor core with software rendering.

#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/shell/main_window_view_model.h"
#include "app/shell/reports_badge_model.h"

#include "tests/app/shell/qml_test_support.h"
#include "tests/support/temp_environment.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace tarnwick;
using test::QmlTestEngine;

namespace {

// The animations and timers of `item` and the items below it that run, each named by the class of its holder.
QStringList runningAnimations(QQuickItem* item)
{
    QStringList running;
    for (QObject* object : item->children()) {
        const bool animates = object->inherits("QQuickAbstractAnimation") || object->inherits("QQmlTimer");
        if (animates && object->property("running").toBool())
            running.append(QString::fromLatin1(item->metaObject()->className()));
    }
    for (QQuickItem* child : item->childItems())
        running += runningAnimations(child);
    return running;
}

class IdleAnimationTest : public test::TempEnvironmentTest { };

TEST_F(IdleAnimationTest, OnlyWhatIsOnScreenAnimates)
{
    struct Case {
        const char* what;
        QByteArray qml;
        bool animates;
    };
    const std::vector<Case> cases {
        { "a busy spinner on screen", "Spinner { running: true }", true },
        { "a busy spinner of a hidden screen", "Item { visible: false; Spinner { running: true } }", false },
        { "a sweeping bar on screen", "IndeterminateProgressBar { width: 100; running: true }", true },
        { "a sweeping bar of a hidden screen",
            "Item { visible: false; IndeterminateProgressBar { width: 100; running: true } }", false },
        { "typing dots of a hidden screen", "Item { visible: false; TypingText { text: \"Working\" } }", false },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        QmlTestEngine engine;
        QQuickWindow* window = engine.showSnippet("import QtQuick\nimport Tarnwick.Shell\nItem {\n" + item.qml + "\n}",
            QStringLiteral("Shell"), {}, QSize(200, 100), {}, 50);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(!runningAnimations(window->contentItem()).isEmpty(), item.animates)
            << runningAnimations(window->contentItem()).join(u' ').toStdString();
        EXPECT_EQ(engine.warnings(), QStringList());
    }
}

TEST_F(IdleAnimationTest, AWindowClosedToTheTrayShowsNothing)
{
    GlobalMessageManager messages;
    WindowOverlay overlay;
    MainWindowViewModel viewModel(&messages, &overlay, new ReportsBadgeModel(nullptr, &messages));
    QmlTestEngine engine;
    auto* window = qobject_cast<QQuickWindow*>(engine.create(
        QStringLiteral("MainWindow.qml"), { { QStringLiteral("viewModel"), QVariant::fromValue(&viewModel) } }));
    ASSERT_NE(window, nullptr) << engine.warnings().join(u'\n').toStdString();
    window->show();
    QmlTestEngine::settle(50);
    window->close();
    QmlTestEngine::settle(50);
    ASSERT_FALSE(window->isVisible());
    // Whatever runs only while shown follows its items' visibility, which the closed window takes away.
    for (QQuickItem* item : window->contentItem()->childItems())
        EXPECT_FALSE(item->isVisible()) << item->metaObject()->className();
    EXPECT_EQ(engine.warnings(), QStringList());
}

} // namespace
