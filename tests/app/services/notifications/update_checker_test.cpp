#include "app/services/notifications/update_checker.h"
#include "app/services/notifications/update_manager.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick;
using Status = UpdateCheckResult::Status;

TEST(UpdateChecker, FeedDecidesBetweenNewerAndLatest)
{
    struct Case {
        const char* feed;
        const char* current;
        Status status;
        const char* message;
    };
    for (const Case& c : std::vector<Case> {
             { R"({"version":"1.2.0","url":"https://example.org/dl"})", "1.1.9", Status::updateAvailable,
                 "Tarnwick 1.2.0 is available." },
             { R"({"version":"1.2.0"})", "1.2.0", Status::upToDate, "Tarnwick 1.2.0 is the latest version." },
             { R"({"version":"1.10"})", "1.9.5", Status::updateAvailable, "Tarnwick 1.10 is available." },
             { R"({"version":"1.0"})", "1.2", Status::upToDate, "Tarnwick 1.2 is the latest version." },
             { R"(not json)", "1.0", Status::failed,
                 "Could not check for updates: the version feed could not be read." },
             { R"({"name":"x"})", "1.0", Status::failed,
                 "Could not check for updates: the version feed could not be read." },
         }) {
        SCOPED_TRACE(c.feed);
        const UpdateCheckResult result = UpdateChecker::evaluate(c.feed, QString::fromLatin1(c.current));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, QString::fromLatin1(c.message));
    }
}

TEST(UpdateChecker, WithoutFeedUpdatesComeFromThePackageManager)
{
    UpdateChecker checker(QUrl(), QStringLiteral("1.0"));
    const UpdateCheckResult result = test::runTask(checker.check());
    EXPECT_EQ(result.status, Status::managedByPackageManager);
    EXPECT_EQ(result.message, u"Updates for Tarnwick come from your system's package manager.");
}

TEST(UpdateChecker, ReadsTheFeedAndReportsAnUnreachableOne)
{
    test::TempEnvironment env;
    test::writeFile(env.path(QStringLiteral("feed.json")), R"({"version":"9.0","url":"https://example.org/9"})");
    UpdateChecker checker(QUrl::fromLocalFile(env.path(QStringLiteral("feed.json"))), QStringLiteral("1.0"));
    const UpdateCheckResult result = test::runTask(checker.check());
    EXPECT_EQ(result.status, Status::updateAvailable);
    EXPECT_EQ(result.downloadURL, QUrl(QStringLiteral("https://example.org/9")));

    UpdateChecker missing(QUrl::fromLocalFile(env.path(QStringLiteral("none.json"))), QStringLiteral("1.0"));
    EXPECT_EQ(test::runTask(missing.check()).status, Status::failed);
}

TEST(UpdateManager, WithoutCheckerTheCommandDoesNothing)
{
    UpdateManager manager(std::nullopt);
    QSignalSpy finished(&manager, &UpdateManager::updateCheckFinished);
    manager.checkForUpdates();
    EXPECT_FALSE(finished.wait(50));
}

TEST(UpdateManager, AnnouncesTheCheckersAnswer)
{
    UpdateManager manager(UpdateChecker(QUrl(), QStringLiteral("1.0")));
    QSignalSpy finished(&manager, &UpdateManager::updateCheckFinished);
    manager.checkForUpdates();
    ASSERT_TRUE(finished.size() == 1 || finished.wait(5000));
    EXPECT_EQ(finished.first().at(0).toInt(), static_cast<int>(Status::managedByPackageManager));
}
