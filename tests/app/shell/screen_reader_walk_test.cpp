// The walk that every screenshot of a screen goes through finds what a screen reader misses, and the shared
// components give it nothing to find: a text is read, a control says what it does, what looks clickable is a control.
// The drawn controls also answer the reader's actions.

#include "tests/app/shell/qml_test_support.h"
#include "tests/app/shell/screen_reader_walk.h"
#include "tests/support/temp_environment.h"

#include <QAccessible>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

struct WalkCase {
    const char* what;
    QByteArray qml;
    // The start of the one fault the walk reports; empty when a screen reader reads everything.
    QString fault;
};

class ScreenReaderWalkTest : public TempEnvironmentTest, public ::testing::WithParamInterface<WalkCase> { };
using ScreenReaderTest = TempEnvironmentTest;

TEST_P(ScreenReaderWalkTest, FindsWhatAScreenReaderMisses)
{
    const WalkCase& walk = GetParam();
    QmlTestEngine engine;
    QObject* root = engine.createFromText("import QtQuick\nimport QtQuick.Controls.Basic\nimport Tarnwick.Shell\n"
                                          "Item {\n"
        + walk.qml + "\n}");
    ASSERT_NE(root, nullptr) << engine.warnings().join(u'\n').toStdString();
    QQuickWindow* window = engine.showInWindow(root, { 400, 200 });
    QmlTestEngine::settle(50);

    const QStringList faults = screenReaderFaults(window);
    if (walk.fault.isEmpty()) {
        EXPECT_EQ(faults, QStringList());
    } else {
        ASSERT_EQ(faults.size(), 1) << faults.join(u'\n').toStdString();
        EXPECT_TRUE(faults.first().startsWith(walk.fault)) << faults.first().toStdString();
    }
    EXPECT_EQ(engine.warnings(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Components, ScreenReaderWalkTest,
    ::testing::Values(
        WalkCase { "PlainText", R"(Text { text: "What to Back Up" })", QStringLiteral("text \"What to Back Up\"") },
        WalkCase { "WindowText", R"(TarnwickText { text: "What to Back Up" })", {} },
        WalkCase { "StyledText", R"(TarnwickText { text: "Backups are <b>NOT</b> deleted." })", {} },
        WalkCase { "Glyph", R"(Text { text: "•" })", {} },
        WalkCase { "Button", R"(TarnwickButton { text: "Backup All" })", {} },
        WalkCase { "SymbolButtonWithoutHelp", R"(TarnwickButton { icon.name: "trash" })", QStringLiteral("control") },
        WalkCase { "SymbolButtonNamedByItsHelp", R"(TarnwickButton { ToolTip.text: "Delete backup" })", {} },
        WalkCase { "GlyphButtonNamedByItsHelp",
            R"(TarnwickButton { text: Icons.glyph("chevron.up"); ToolTip.text: "Select newer revision" })", {} },
        WalkCase { "GlyphButtonWithoutHelp", R"(TarnwickButton { text: Icons.glyph("chevron.up") })",
            QStringLiteral("control") },
        WalkCase { "Switch", R"(TarnwickToggle { text: "I have saved this phrase securely" })", {} },
        WalkCase { "Picker",
            R"(FixedWidthMenuPicker { Accessible.name: "Day of the week"; options: [{ tag: 1, title: "Sunday" }]
                selection: 1 })",
            {} },
        WalkCase { "UnnamedPicker", R"(FixedWidthMenuPicker { options: [{ tag: 1, title: "Sunday" }]; selection: 1 })",
            QStringLiteral("control") },
        WalkCase { "Stepper", R"(StepperArrows { valueName: "hour" })", {} },
        WalkCase { "ClickableArea", R"(MouseArea { width: 40; height: 40; cursorShape: Qt.PointingHandCursor })",
            QStringLiteral("clickable") }),
    [](const ::testing::TestParamInfo<WalkCase>& param) { return std::string(param.param.what); });

// A screen-reader user works the buttons and the drawn controls with the reader's action, as a tap would.
TEST_F(ScreenReaderTest, TheReadersActionDoesWhatATapDoes)
{
    struct ActionCase {
        const char* qml;
        QString node;
        QString action;
        QString done;
    };
    const std::vector<ActionCase> cases {
        { R"(TarnwickButton { text: "Backup All"; onClicked: root.done = "clicked" })", QStringLiteral("Backup All"),
            QAccessibleActionInterface::pressAction(), QStringLiteral("clicked") },
        { R"(AppButton { Accessible.name: "Settings"; onClicked: root.done = "clicked" })", QStringLiteral("Settings"),
            QAccessibleActionInterface::pressAction(), QStringLiteral("clicked") },
        { R"(TarnwickMenuItem { text: "About Tarnwick"; onTriggered: root.done = "triggered" })",
            QStringLiteral("About Tarnwick"), QAccessibleActionInterface::pressAction(), QStringLiteral("triggered") },
        { R"(TarnwickToggle { text: "Enable"; onToggled: on => root.done = "toggled " + on })",
            QStringLiteral("Enable"), QAccessibleActionInterface::toggleAction(), QStringLiteral("toggled true") },
        { R"(StepperArrows { valueName: "hour"; onIncremented: root.done = "up" })", QStringLiteral("Increase hour"),
            QAccessibleActionInterface::pressAction(), QStringLiteral("up") },
        { R"(StepperArrows { valueName: "hour"; onDecremented: root.done = "down" })", QStringLiteral("Decrease hour"),
            QAccessibleActionInterface::pressAction(), QStringLiteral("down") },
    };
    for (const ActionCase& control : cases) {
        SCOPED_TRACE(control.qml);
        QmlTestEngine engine;
        QObject* root
            = engine.createFromText(QByteArray("import QtQuick\nimport QtQuick.Controls.Basic\nimport Tarnwick.Shell\n"
                                               "Item { id: root; property string done\n")
                + control.qml + "\n}");
        ASSERT_NE(root, nullptr) << engine.warnings().join(u'\n').toStdString();
        QQuickWindow* window = engine.showInWindow(root, { 400, 200 });
        QAccessibleInterface* node = screenReaderNode(window, control.node);
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->actionInterface(), nullptr);
        EXPECT_TRUE(node->actionInterface()->actionNames().contains(control.action));
        node->actionInterface()->doAction(control.action);
        EXPECT_EQ(root->property("done").toString(), control.done);
        EXPECT_EQ(engine.warnings(), QStringList());
    }
}

// An icon with help tells something and is read by it; an icon without is decoration, out of the reader's way.
TEST_F(ScreenReaderTest, AnIconIsReadOnlyWhenItTellsSomething)
{
    QmlTestEngine engine;
    QObject* root = engine.createFromText("import QtQuick\nimport QtQuick.Controls.Basic\nimport Tarnwick.Shell\n"
                                          "Row {\n"
                                          "    SymbolIcon { name: \"folder\" }\n"
                                          "    SymbolIcon { name: \"clock\"; ToolTip.text: \"Not connected.\" }\n"
                                          "}");
    ASSERT_NE(root, nullptr) << engine.warnings().join(u'\n').toStdString();
    QQuickWindow* window = engine.showInWindow(root, { 400, 200 });
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(window);
    QAccessibleInterface* told = screenReaderNode(window, QStringLiteral("Not connected."));
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->role(), QAccessible::Graphic);
    // The window holds the one icon that tells something, and nothing else.
    EXPECT_EQ(tree->childCount(), 1);
    EXPECT_EQ(engine.warnings(), QStringList());
}

} // namespace
} // namespace tarnwick::test
