// The give-up of a sign-in against steps the test ends by hand: a step given up ends at once and its late end is
// dropped, a save given up before it ended is undone once it ends, and a save that ended first keeps the sign-in.

#include "app/engine/sign_in/sign_in_give_up.h"

#include "core/error.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tarnwick::test {
namespace {

constexpr int cancelledCode = 3072;

SignInGiveUp makeGiveUp()
{
    return SignInGiveUp(
        std::make_exception_ptr(Error(QStringLiteral("Test"), cancelledCode, QStringLiteral("given up"))),
        QStringLiteral("[Test]"));
}

// A step that ends when the test finishes its promise.
QCoro::Task<int> heldStep(QFuture<int> ended)
{
    const int value = co_await ended;
    co_return value;
}

QCoro::Task<void> markDone(std::shared_ptr<bool> done)
{
    *done = true;
    co_return;
}

// How a step awaited through the give-up ended: its value, or the code of its error.
struct End {
    std::optional<int> value;
    std::optional<int> errorCode;
};

QCoro::Task<void> noteEnd(QCoro::Task<int> task, std::shared_ptr<std::optional<End>> ended)
{
    End end;
    try {
        end.value = co_await std::move(task);
    } catch (const Error& error) {
        end.errorCode = error.code();
    }
    *ended = end;
}

TEST(SignInGiveUp, AStepGivenUpEndsAtOnceAndEveryLaterStepWithIt)
{
    const SignInGiveUp giveUp = makeGiveUp();
    QPromise<int> step;
    step.start();
    auto ended = std::make_shared<std::optional<End>>();
    auto waiting = noteEnd(giveUp.step(heldStep(step.future()), QStringLiteral("The held step")), ended);
    EXPECT_FALSE(ended->has_value());

    EXPECT_TRUE(giveUp.giveUp());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended->has_value(); }, 5000));
    EXPECT_EQ((*ended)->errorCode, cancelledCode);

    // The step ends later, unheard; a step handed in after the give-up ends without waiting for its work.
    step.addResult(7);
    step.finish();
    QPromise<int> later;
    later.start();
    auto laterEnded = std::make_shared<std::optional<End>>();
    auto laterWaiting = noteEnd(giveUp.step(heldStep(later.future())), laterEnded);
    ASSERT_TRUE(laterEnded->has_value());
    EXPECT_EQ((*laterEnded)->errorCode, cancelledCode);
    later.addResult(8);
    later.finish();
}

TEST(SignInGiveUp, ASaveGivenUpBeforeItEndedIsUndoneAndOneThatEndedFirstKeepsTheSignIn)
{
    for (const bool givenUpFirst : { true, false }) {
        SCOPED_TRACE(givenUpFirst ? "given up during the save" : "given up after the save");
        const SignInGiveUp giveUp = makeGiveUp();
        QPromise<int> save;
        save.start();
        const auto undone = std::make_shared<bool>(false);
        auto ended = std::make_shared<std::optional<End>>();
        auto saving = noteEnd(giveUp.keep(heldStep(save.future()), QStringLiteral("The held save"),
                                  [undone] { return markDone(undone); }),
            ended);
        if (givenUpFirst) {
            EXPECT_TRUE(giveUp.giveUp());
            ASSERT_TRUE(QTest::qWaitFor([&] { return ended->has_value(); }, 5000));
            EXPECT_EQ((*ended)->errorCode, cancelledCode);
            EXPECT_FALSE(*undone);
        }
        save.addResult(1);
        save.finish();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended->has_value(); }, 5000));
        if (givenUpFirst) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return *undone; }, 5000));
        } else {
            EXPECT_EQ((*ended)->value, 1);
            EXPECT_FALSE(giveUp.giveUp());
            EXPECT_FALSE(*undone);
        }
    }
}

} // namespace
} // namespace tarnwick::test
