// The give-up of a sign-in against steps the test ends by hand: a step given up ends at once and its late end is
// dropped; a save shares the choice between keeping the sign-in and giving it up, and the first to make it wins.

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

// A save held until the test finishes its promise, which then chooses to keep the sign-in (as a keyring write does
// once it has ended) unless told not to choose; `kept` tells what the choice came to.
QCoro::Task<void> heldSave(QFuture<int> ended, std::shared_ptr<SignInKeepChoice> choice, bool chooses,
    std::shared_ptr<std::optional<bool>> kept)
{
    co_await ended;
    if (chooses)
        *kept = choice->keep();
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

QCoro::Task<void> noteEnd(QCoro::Task<void> task, std::shared_ptr<std::optional<End>> ended)
{
    End end;
    try {
        co_await std::move(task);
        end.value = 0;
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

// Steps may overlap: the save of the tokens an answer brought runs while the sign-in still waits for that answer,
// whichever of the two started first. The give-up ends both at once.
TEST(SignInGiveUp, OverlappingStepsAllEndAtTheGiveUp)
{
    for (const bool saveFirst : { true, false }) {
        SCOPED_TRACE(saveFirst ? "the save started first" : "the save started last");
        const SignInGiveUp giveUp = makeGiveUp();
        QPromise<int> answer;
        answer.start();
        QPromise<int> write;
        write.start();
        auto answerEnded = std::make_shared<std::optional<End>>();
        auto saveEnded = std::make_shared<std::optional<End>>();
        const auto startSave = [&] {
            return noteEnd(giveUp.keep(
                               [&write](std::shared_ptr<SignInKeepChoice> choice) {
                                   return heldSave(write.future(), std::move(choice), true,
                                       std::make_shared<std::optional<bool>>());
                               },
                               QStringLiteral("The held save")),
                saveEnded);
        };
        std::optional<QCoro::Task<void>> saving;
        if (saveFirst)
            saving.emplace(startSave());
        auto waiting = noteEnd(giveUp.step(heldStep(answer.future()), QStringLiteral("The answer")), answerEnded);
        if (!saveFirst)
            saving.emplace(startSave());

        EXPECT_TRUE(giveUp.giveUp());
        ASSERT_TRUE(QTest::qWaitFor([&] { return answerEnded->has_value() && saveEnded->has_value(); }, 5000))
            << "a step went on after the give-up";
        EXPECT_EQ((*answerEnded)->errorCode, cancelledCode);
        EXPECT_EQ((*saveEnded)->errorCode, cancelledCode);

        write.addResult(1);
        write.finish();
        answer.addResult(2);
        answer.finish();
    }
}

TEST(SignInGiveUp, ASaveAndTheGiveUpShareOneChoiceAndTheFirstToMakeItWins)
{
    enum class When { duringTheSave, afterTheSave, afterASaveThatDidNotChoose, beforeTheSave };
    for (const When when :
        { When::duringTheSave, When::afterTheSave, When::afterASaveThatDidNotChoose, When::beforeTheSave }) {
        SCOPED_TRACE(static_cast<int>(when));
        const SignInGiveUp giveUp = makeGiveUp();
        if (when == When::beforeTheSave) {
            EXPECT_TRUE(giveUp.giveUp());
        }
        QPromise<int> save;
        save.start();
        bool started = false;
        const auto kept = std::make_shared<std::optional<bool>>();
        auto ended = std::make_shared<std::optional<End>>();
        auto saving = noteEnd(
            giveUp.keep(
                [&](std::shared_ptr<SignInKeepChoice> choice) {
                    started = true;
                    return heldSave(save.future(), std::move(choice), when != When::afterASaveThatDidNotChoose, kept);
                },
                QStringLiteral("The held save")),
            ended);
        if (when == When::beforeTheSave) {
            EXPECT_FALSE(started);
            ASSERT_TRUE(ended->has_value());
            EXPECT_EQ((*ended)->errorCode, cancelledCode);
            continue;
        }
        if (when == When::duringTheSave) {
            EXPECT_TRUE(giveUp.giveUp());
            ASSERT_TRUE(QTest::qWaitFor([&] { return ended->has_value(); }, 5000));
            EXPECT_EQ((*ended)->errorCode, cancelledCode);
        }
        save.addResult(1);
        save.finish();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended->has_value(); }, 5000));
        if (when == When::duringTheSave) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return kept->has_value(); }, 5000));
            EXPECT_FALSE(**kept) << "the save learns it was given up";
        } else {
            EXPECT_FALSE((*ended)->errorCode.has_value());
            EXPECT_FALSE(giveUp.giveUp()) << "the sign-in is kept";
        }
    }
}

} // namespace
} // namespace tarnwick::test
