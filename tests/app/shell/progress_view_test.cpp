// The shared progress bar read over time, as a person watching it would: it keeps up with a value that changes
// faster than its glide, jumps over large steps, and never moves back.

#include "tests/app/shell/qml_test_support.h"
#include "tests/support/temp_environment.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using test::QmlTestEngine;

namespace {

class ProgressViewTest : public test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        root = engine.createFromText(R"(
import QtQuick
import Tarnwick.Shell
AnimatedProgressView { width: 400; height: 8; total: 1 }
)");
        ASSERT_NE(root, nullptr) << engine.warnings().join(u'\n').toStdString();
        engine.showInWindow(root, QSize(400, 8));
    }

    double drawn() const { return root->property("fraction").toDouble(); }
    void setValue(double value) { root->setProperty("value", value); }

    QmlTestEngine engine;
    QObject* root = nullptr;
};

TEST_F(ProgressViewTest, KeepsUpWithAValueThatChangesFasterThanItsGlide)
{
    // A restore reports its percentage every 30 ms, 3 % at a time.
    double largestLag = 0;
    for (int step = 1; step <= 30; ++step) {
        setValue(step * 0.03);
        QTest::qWait(30);
        largestLag = std::max(largestLag, step * 0.03 - drawn());
    }
    EXPECT_LE(largestLag, 0.1) << "the bar fell " << largestLag << " behind its value";
    EXPECT_TRUE(QTest::qWaitFor([this] { return std::abs(drawn() - 0.9) < 1e-6; }, 1000)) << drawn();
}

TEST_F(ProgressViewTest, JumpsOverALargeStepAndNeverMovesBack)
{
    setValue(0.8);
    QTest::qWait(20);
    EXPECT_NEAR(drawn(), 0.8, 1e-6);
    setValue(0.2);
    QTest::qWait(300);
    EXPECT_NEAR(drawn(), 0.8, 1e-6);
    setValue(1.2);
    EXPECT_TRUE(QTest::qWaitFor([this] { return std::abs(drawn() - 1.0) < 1e-6; }, 1000)) << drawn();
    EXPECT_EQ(engine.warnings(), QStringList());
}

} // namespace
