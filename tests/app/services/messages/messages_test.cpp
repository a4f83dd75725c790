#include "app/services/messages/app_message_center.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"

#include "tests/app/services/messages/stepped_sleeper.h"
#include "tests/app/services/shared_log.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

// What the banner area shows at each moment it changes: the text, or "" for no banner.
struct Shown {
    std::chrono::milliseconds at;
    QString text;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out)
{
    *out << shown.at.count() << "ms:\"" << shown.text.toStdString() << '"';
}

} // namespace

TEST(AppMessageCenter, AShowingLoopThatFailsIsLoggedAndTheNextMessageStillShows)
{
    test::SteppedSleeper sleeper;
    AppMessageCenter center;
    bool viewBroken = true;
    QObject::connect(&center, &AppMessageCenter::currentChanged, &center, [&] {
        if (viewBroken && center.current()) {
            viewBroken = false;
            throw std::runtime_error("banner view broke");
        }
    });
    center.show(QStringLiteral("one"), AppMessageLevel::info, 1);
    sleeper.advance(5s);
    center.show(QStringLiteral("two"), AppMessageLevel::info, 1);
    EXPECT_EQ(center.currentText(), u"two");
    EXPECT_TRUE(test::sharedLogContents().contains(
        u"[ERROR] [AppMessageCenter] Showing queued messages failed: banner view broke"));
}

TEST(AppMessageCenter, BannersShowOneAfterAnotherWithGaps)
{
    test::SteppedSleeper sleeper;
    AppMessageCenter center;
    std::vector<Shown> timeline;
    QObject::connect(&center, &AppMessageCenter::currentChanged, &center, [&] {
        timeline.push_back({ sleeper.now(), center.currentText() });
    });

    std::vector<std::chrono::milliseconds> returned;
    auto post = [&](QString text, AppMessageLevel level, double seconds) -> QCoro::Task<void> {
        co_await center.show(std::move(text), level, seconds);
        returned.push_back(sleeper.now());
    };
    post(QStringLiteral("one"), AppMessageLevel::success, 2.5);
    post(QStringLiteral("two"), AppMessageLevel::info, 1);
    post(QStringLiteral("three"), AppMessageLevel::error, 2);
    ASSERT_TRUE(center.current());
    EXPECT_EQ(center.current()->level, AppMessageLevel::success);

    sleeper.advance(10s);
    const std::vector<Shown> expected {
        { 0ms, QStringLiteral("one") },
        { 2500ms, QString() },
        { 2650ms, QStringLiteral("two") },
        { 3650ms, QString() },
        { 3800ms, QStringLiteral("three") },
        { 5800ms, QString() },
    };
    EXPECT_EQ(timeline, expected);
    EXPECT_FALSE(center.current());
    // Each call returns after its own duration, even while its banner waits its turn.
    EXPECT_EQ(returned, (std::vector<std::chrono::milliseconds> { 1000ms, 2000ms, 2500ms }));

    // The loop ended: a new banner shows at once.
    center.show(QStringLiteral("four"), AppMessageLevel::warning, 1);
    EXPECT_EQ(center.currentText(), u"four");
    sleeper.advance(2s);
}

TEST(GlobalMessageManager, NewerToastReplacesTheOldAndRestartsTheTimer)
{
    test::SteppedSleeper sleeper;
    GlobalMessageManager toast;
    int hides = 0;
    QObject::connect(&toast, &GlobalMessageManager::isPresentedChanged, &toast, [&] {
        if (!toast.isPresented())
            ++hides;
    });

    toast.show(QStringLiteral("Saved"), true, 2);
    sleeper.advance(1s);
    toast.show(QStringLiteral("Restore failed"), false, 2.5);
    EXPECT_EQ(toast.message(), u"Restore failed");
    EXPECT_FALSE(toast.isSuccess());
    sleeper.advance(2499ms);
    EXPECT_TRUE(toast.isPresented()) << "still visible at 3.499 s";
    sleeper.advance(1ms);
    EXPECT_FALSE(toast.isPresented());
    sleeper.advance(10s);
    EXPECT_EQ(hides, 1);
}

// A partial result is neither a success nor a failure; the next plain toast is no longer partial.
TEST(GlobalMessageManager, APartialToastIsNoSuccessAndTheNextToastIsNoLongerPartial)
{
    test::SteppedSleeper sleeper;
    GlobalMessageManager toast;
    toast.showPartial(QStringLiteral("Backup finished \u2014 4 uploaded, 1 failed"), 2.5);
    EXPECT_TRUE(toast.isPresented());
    EXPECT_TRUE(toast.isPartial());
    EXPECT_FALSE(toast.isSuccess());
    sleeper.advance(2500ms);
    EXPECT_FALSE(toast.isPresented());

    toast.show(QStringLiteral("Saved"), true, 2);
    EXPECT_FALSE(toast.isPartial());
    EXPECT_TRUE(toast.isSuccess());
    sleeper.advance(2s);
}

TEST(GlobalMessageManager, DismissHidesAtOnceAndTheOldTimerDoesNothing)
{
    test::SteppedSleeper sleeper;
    GlobalMessageManager toast;
    toast.show(QStringLiteral("Saved"), true, 2);
    toast.dismiss();
    EXPECT_FALSE(toast.isPresented());
    EXPECT_EQ(toast.message(), u"Saved");

    toast.show(QStringLiteral("Again"), true, 5);
    sleeper.advance(2s);
    EXPECT_TRUE(toast.isPresented()) << "the dismissed toast's timer must not hide the new one";
    sleeper.advance(3s);
    EXPECT_FALSE(toast.isPresented());
}

TEST(WindowOverlay, PresentReplacesContentAndDismissClearsIt)
{
    WindowOverlay overlay;
    overlay.dismiss();
    EXPECT_FALSE(overlay.isPresented());
    EXPECT_FALSE(overlay.content().isValid());

    overlay.present(QStringLiteral("RestoreProgress.qml"));
    overlay.present(QStringLiteral("Other.qml"));
    EXPECT_TRUE(overlay.isPresented());
    EXPECT_EQ(overlay.content().toString(), u"Other.qml");
    overlay.dismiss();
    EXPECT_FALSE(overlay.isPresented());
    EXPECT_FALSE(overlay.content().isValid());
}
