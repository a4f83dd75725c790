#include "app/services/app_logger.h"
#include "app/shell/url_dispatcher.h"

#include "tests/support/temp_environment.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// The shared logger starts in the run's own container, before any test points the environment elsewhere.
class SharedLoggerFirst : public ::testing::Environment {
public:
    void SetUp() override { AppLogger::shared(); }
};
const auto* const sharedLoggerFirst = ::testing::AddGlobalTestEnvironment(new SharedLoggerFirst);

QString logContents()
{
    AppLogger::shared().flush();
    QFile file(AppLogger::shared().fileURL());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(UrlDispatcher, OffersEachUrlInOrderAndStopsAtTheFirstTaker)
{
    QStringList offeredTo;
    const auto handler = [&offeredTo](const QString& name, const QString& scheme) {
        return SignInIntegration::UrlHandler { name, [&offeredTo, name, scheme](const QUrl& url) {
                                                  offeredTo.append(name);
                                                  return url.scheme() == scheme;
                                              } };
    };
    const UrlDispatcher dispatcher({ handler(QStringLiteral("Google Sign-In"), QStringLiteral("google")),
        handler(QStringLiteral("Dropbox OAuth"), QStringLiteral("db-key")),
        handler(QStringLiteral("Box OAuth"), QStringLiteral("com.quorvane.tarnwick")) });

    struct Case {
        const char* url;
        QString takenBy;
        QStringList offered;
    };
    const std::vector<Case> cases = {
        { "db-key://1/connect?code=a", QStringLiteral("Dropbox OAuth"),
            { QStringLiteral("Google Sign-In"), QStringLiteral("Dropbox OAuth") } },
        { "com.quorvane.Tarnwick.debug://oauth/box?code=a", QString(), {} },
        { "COM.QUORVANE.TARNWICK.DEBUG://oauth/box", QString(), {} },
        { "db-x.debug://1/connect", QString(),
            { QStringLiteral("Google Sign-In"), QStringLiteral("Dropbox OAuth"), QStringLiteral("Box OAuth") } },
        { "com.quorvane.tarnwick://oauth/box?access_token=t", QStringLiteral("Box OAuth"),
            { QStringLiteral("Google Sign-In"), QStringLiteral("Dropbox OAuth"), QStringLiteral("Box OAuth") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        offeredTo.clear();
        EXPECT_EQ(dispatcher.dispatch({ QUrl(QString::fromLatin1(c.url)) }), QStringList { c.takenBy });
        EXPECT_EQ(offeredTo, c.offered);
    }
    // A refused first URL does not stop the second.
    EXPECT_EQ(dispatcher.dispatch({ QUrl(QStringLiteral("a.debug://x")), QUrl(QStringLiteral("google://x")) }),
        (QStringList { QString(), QStringLiteral("Google Sign-In") }));
}

TEST(UrlDispatcher, RejectedUrlIsLoggedWithoutItsQuery)
{
    const UrlDispatcher dispatcher({});
    dispatcher.dispatch({ QUrl(QStringLiteral(
        "com.quorvane.tarnwick.debug://user:pw@oauth/box/callback?code=SECRETCODE&state=STATEVALUE#frag")) });
    const QString log = logContents();
    EXPECT_TRUE(log.contains(QStringLiteral("[AppDelegate] REJECTED: Release build received debug bundle ID URL "
                                            "'com.quorvane.tarnwick.debug://oauth/box/callback' - ignoring")));
    EXPECT_FALSE(log.contains(QStringLiteral("SECRETCODE")));
    EXPECT_FALSE(log.contains(QStringLiteral("STATEVALUE")));
    EXPECT_FALSE(log.contains(QStringLiteral("pw@")));
}

} // namespace
