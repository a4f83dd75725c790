#include "app/services/app_logger.h"
#include "app/services/headless_mode.h"

#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarnwick;
using test::readFile;

namespace {

class AppLoggerTest : public test::TempEnvironmentTest {
protected:
    AppLogger::Setup setup(const QString& baseName = QStringLiteral("Tarnwick")) const
    {
        AppLogger::Setup result;
        result.logFolder = env.path(QStringLiteral("container/Logs"));
        result.baseName = baseName;
        result.fallbackFile = env.path(QStringLiteral("private-tmp/Tarnwick.log"));
        result.userHomePath = QStringLiteral("/home/example");
        return result;
    }

    QString logFile(const QString& name = QStringLiteral("Tarnwick.log")) const
    {
        return env.path(QStringLiteral("container/Logs/") + name);
    }

    // The lines after the logger's own start-up line.
    static QStringList messageLines(const QByteArray& contents)
    {
        QStringList lines = QString::fromUtf8(contents).split(u'\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString& line) { return line.contains(u"[AppLogger] initialized log at "); });
        return lines;
    }

    test::FakeClock clock { QDateTime(QDate(2026, 1, 31), QTime(23, 59, 58, 123), Qt::UTC) };
};

} // namespace

TEST_F(AppLoggerTest, WritesStampedLinesWithTheLevelAsGivenAndDropsDebug)
{
    struct Case {
        const char* level;
        const char* expected; // empty: nothing written
    };
    const std::vector<Case> cases {
        { "INFO", "[2026-01-31T23:59:58.123Z] [INFO] [Tag] message" },
        { "WARN", "[2026-01-31T23:59:58.123Z] [WARN] [Tag] message" },
        { "ERROR", "[2026-01-31T23:59:58.123Z] [ERROR] [Tag] message" },
        { "debug", "[2026-01-31T23:59:58.123Z] [debug] [Tag] message" },
        { "WARNING", "[2026-01-31T23:59:58.123Z] [WARNING] [Tag] message" },
        { "DEBUG", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        {
            AppLogger logger(setup());
            logger.write(QStringLiteral("[Tag] message"), QString::fromLatin1(c.level));
            logger.flush();
        }
        const QStringList lines = messageLines(readFile(logFile()));
        if (*c.expected)
            EXPECT_EQ(lines, QStringList { QString::fromLatin1(c.expected) });
        else
            EXPECT_TRUE(lines.isEmpty());
    }
}

TEST_F(AppLoggerTest, StartLineNamesTheFileAndLevelHelpersMapToTheirTexts)
{
    AppLogger logger(setup());
    logger.flush();
    EXPECT_EQ(logger.fileURL(), logFile());
    EXPECT_EQ(QString::fromUtf8(readFile(logFile())),
        QStringLiteral("[2026-01-31T23:59:58.123Z] [INFO] [AppLogger] initialized log at ") + logFile() + u'\n');
    EXPECT_EQ(AppLogger::levelText(LogLevel::Debug), u"DEBUG");
    EXPECT_EQ(AppLogger::levelText(LogLevel::Warn), u"WARN");
}

TEST_F(AppLoggerTest, HomeFolderIsWrittenAsTilde)
{
    struct Case {
        const char* home;
        const char* message;
        const char* written;
    };
    const std::vector<Case> cases {
        { "/home/example", "[T] /home/example/Documents/a and /home/example/b", "[T] ~/Documents/a and ~/b" },
        { "/", "[T] /etc/x", "[T] /etc/x" },
        { "", "[T] /home/example/a", "[T] /home/example/a" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        AppLogger::Setup custom = setup();
        custom.userHomePath = QString::fromLatin1(c.home);
        {
            AppLogger logger(custom);
            logger.write(QString::fromLatin1(c.message), QStringLiteral("INFO"));
            logger.flush();
        }
        const QStringList lines = messageLines(readFile(logFile()));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().endsWith(QString::fromLatin1(c.written))) << lines.first().toStdString();
    }
}

TEST_F(AppLoggerTest, CredentialsNeverReachTheFile)
{
    struct Case {
        const char* message;
        const char* written;
    };
    const std::vector<Case> cases {
        { "[Http] Authorization: Bearer ya29.a0AfB_x-y", "[Http] Authorization: <redacted>" },
        { "[Dropbox] refresh failed: {\"access_token\": \"sl.abc\", \"expires_in\": 14400}",
            "[Dropbox] refresh failed: {\"access_token\": \"<redacted>\", \"expires_in\": 14400}" },
        { "[Box] POST /oauth2/token body grant_type=refresh_token&refresh_token=r1&client_secret=s2",
            "[Box] POST /oauth2/token body "
            "grant_type=refresh_token&refresh_token=<redacted>&client_secret=<redacted>" },
        { "[Google] exchanging code_verifier=abc123", "[Google] exchanging code_verifier=<redacted>" },
        { "[Wizard] password: hunter2", "[Wizard] password: <redacted>" },
        { "[Upload] via 'htp://ada:Hun@ter2@127.0.0.1:3128' failed", "[Upload] via 'htp://127.0.0.1:3128' failed" },
        { "[Upload] proxy ada:Hunter%402@[::1]:3128 is down", "[Upload] proxy [::1]:3128 is down" },
        { "[Upload] ada@example.com signed in", "[Upload] ada@example.com signed in" },
        { "[Auth] token refresh finished in 3 s", "[Auth] token refresh finished in 3 s" },
        { "[Upload] 12 files uploaded", "[Upload] 12 files uploaded" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        {
            AppLogger logger(setup());
            logger.write(QString::fromUtf8(c.message), QStringLiteral("INFO"));
            logger.flush();
        }
        const QStringList lines = messageLines(readFile(logFile()));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.first(), QStringLiteral("[2026-01-31T23:59:58.123Z] [INFO] ") + QString::fromUtf8(c.written));
    }
}

TEST_F(AppLoggerTest, EachStartKeepsExactlyOneEarlierGeneration)
{
    for (const char* start : { "first", "second", "third" }) {
        AppLogger logger(setup());
        logger.write(QStringLiteral("[Test] ") + QString::fromLatin1(start), QStringLiteral("INFO"));
        logger.flush();
    }
    const QStringList files = QDir(env.path(QStringLiteral("container/Logs"))).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList { QStringLiteral("Tarnwick.log"), QStringLiteral("Tarnwick.old.log") }));
    const QStringList current = messageLines(readFile(logFile()));
    const QStringList earlier = messageLines(readFile(logFile(QStringLiteral("Tarnwick.old.log"))));
    ASSERT_EQ(current.size(), 1);
    ASSERT_EQ(earlier.size(), 1);
    EXPECT_TRUE(current.first().endsWith(u"[Test] third"));
    EXPECT_TRUE(earlier.first().endsWith(u"[Test] second"));
}

TEST_F(AppLoggerTest, UnusableFolderFallsBackWithAWarningFirst)
{
    test::writeFile(env.path(QStringLiteral("not-a-folder")), "x");
    AppLogger::Setup blocked = setup();
    blocked.logFolder = env.path(QStringLiteral("not-a-folder/Logs"));
    {
        AppLogger logger(blocked);
        EXPECT_EQ(logger.fileURL(), blocked.fallbackFile);
        logger.write(QStringLiteral("[Test] after"), QStringLiteral("INFO"));
        logger.flush();
    }
    const QStringList lines = QString::fromUtf8(readFile(blocked.fallbackFile)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[2026-01-31T23:59:58.123Z] [WARN] [AppLogger] failed to use "
                                                   "Application Support, logging to ")
        + blocked.fallbackFile + QStringLiteral(": ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(blocked.logFolder));
    EXPECT_TRUE(lines[1].endsWith(u"[Test] after"));
}

TEST_F(AppLoggerTest, FileIsPrivateToTheUser)
{
    AppLogger logger(setup());
    logger.flush();
    EXPECT_EQ(QFileInfo(logFile()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
        QFile::Permissions());
}

TEST_F(AppLoggerTest, FileChoiceFollowsProgramArgumentsAndHeadlessFlagAtConstruction)
{
    EXPECT_EQ(AppLogger::setupForThisProcess().baseName, u"Tarnwick");
    EXPECT_EQ(AppLogger::setupForThisProcess().logFolder, env.container() + QStringLiteral("/Logs"));

    isHeadlessMode = true;
    EXPECT_EQ(AppLogger::setupForThisProcess().baseName, u"Tarnwick-Headless");
    isHeadlessMode = false;

    AppLogger::setProgramIdentity(AppLogger::Program::Helper);
    EXPECT_EQ(AppLogger::setupForThisProcess().baseName, u"Tarnwick-Helper");
    AppLogger::setProgramIdentity(AppLogger::Program::Application);
}

TEST_F(AppLoggerTest, WithoutContainerLogsGoToTheUserApplicationSupportFolder)
{
    test::writeFile(env.path(QStringLiteral("blocked")), "x");
    env.set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(env.path(QStringLiteral("blocked/container"))));
    EXPECT_EQ(AppLogger::setupForThisProcess().logFolder, env.home() + QStringLiteral("/.local/share/Tarnwick/Logs"));
}

// Each child is one program start of its kind, logging through the process-wide logger.
TARNWICK_CHILD_PROCESS(logOneLine)
{
    if (args.contains(QStringLiteral("helper")))
        AppLogger::setProgramIdentity(AppLogger::Program::Helper);
    AppLogger::log(QStringLiteral("[Test] from ") + args.first(), LogLevel::Info);
    AppLogger::log(QStringLiteral("[Test] hidden ") + args.first(), LogLevel::Debug);
    AppLogger::shared().flush();
    return 0;
}

TEST_F(AppLoggerTest, EachProgramKindWritesItsOwnFile)
{
    auto application = test::startChild(QStringLiteral("logOneLine"), { QStringLiteral("application") });
    auto headless = test::startChild(
        QStringLiteral("logOneLine"), { QStringLiteral("headless"), QStringLiteral("--run-backup") });
    auto helper = test::startChild(QStringLiteral("logOneLine"), { QStringLiteral("helper") });
    ASSERT_EQ(test::waitForChild(*application), 0);
    ASSERT_EQ(test::waitForChild(*headless), 0);
    ASSERT_EQ(test::waitForChild(*helper), 0);

    const std::vector<std::pair<QString, QString>> expected {
        { QStringLiteral("Tarnwick.log"), QStringLiteral("application") },
        { QStringLiteral("Tarnwick-Headless.log"), QStringLiteral("headless") },
        { QStringLiteral("Tarnwick-Helper.log"), QStringLiteral("helper") },
    };
    for (const auto& [file, kind] : expected) {
        SCOPED_TRACE(file.toStdString());
        const QStringList lines = messageLines(readFile(env.container() + QStringLiteral("/Logs/") + file));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().contains(QStringLiteral("] [INFO] [Test] from ") + kind));
    }
    EXPECT_FALSE(QFileInfo::exists(env.container() + QStringLiteral("/Logs/Tarnwick.old.log")));
}

// Logs a line long enough to keep the writer busy for a while, then "[Test] last line", then ends as `args[0]` says:
// "error" logs the last line as an error and ends at once without exit handlers, as a crash would; "quit" leaves
// the application's event loop and then ends the same way; "exit" returns, so the exit handlers run.
TARNWICK_CHILD_PROCESS(logThenEnd)
{
    const QString how = args.at(0);
    AppLogger::log(QStringLiteral("[Test] ") + QString(2 * 1024 * 1024, u'x'), LogLevel::Info);
    if (how == u"error") {
        AppLogger::log(QStringLiteral("[Test] last line"), LogLevel::Error);
        ::_exit(0);
    }
    AppLogger::log(QStringLiteral("[Test] last line"), LogLevel::Info);
    if (how == u"quit") {
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        ::_exit(0);
    }
    return 0;
}

TEST_F(AppLoggerTest, NoLineIsLostWhenTheProcessEndsAfterAnErrorOrAQuitOrAnExit)
{
    for (const char* how : { "error", "quit", "exit" }) {
        SCOPED_TRACE(how);
        QFile::remove(logFile());
        ASSERT_EQ(test::runChild(QStringLiteral("logThenEnd"), { QString::fromLatin1(how) }), 0);
        const QStringList lines = messageLines(readFile(logFile()));
        EXPECT_EQ(lines.size(), 2);
        EXPECT_TRUE(!lines.isEmpty() && lines.last().endsWith(u"] [Test] last line"));
    }
}

TARNWICK_CHILD_PROCESS(logInPreviews)
{
    AppLogger::log(QStringLiteral("[Test] preview line"), LogLevel::Warn);
    AppLogger::shared().flush();
    return AppLogger::shared().fileURL().endsWith(u"/Tarnwick-preview.log") ? 0 : 1;
}

TEST_F(AppLoggerTest, PreviewsWriteNoFileAndLogToStandardOutput)
{
    env.set("ENABLE_PREVIEWS", "1");
    auto child = test::startChild(QStringLiteral("logInPreviews"));
    ASSERT_EQ(test::waitForChild(*child), 0);
    EXPECT_TRUE(child->readAllStandardOutput().contains("] [WARN] [Test] preview line\n"));
    EXPECT_FALSE(QFileInfo::exists(env.container() + QStringLiteral("/Logs")));
}
