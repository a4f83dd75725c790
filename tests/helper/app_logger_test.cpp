#include "helper/app_logger.h"

#include "core/platform/container_paths.h"

#include "tests/support/fake_clock.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using helper::AppLogger;
using test::readFile;
using test::writeFile;

namespace {

class HelperAppLoggerTest : public test::TempEnvironmentTest {
protected:
    AppLogger::Setup setup() const
    {
        return { env.path(QStringLiteral("support/Logs")), QStringLiteral("Tarnwick-Helper"),
            env.path(QStringLiteral("private-tmp/Tarnwick-Helper-Fallback.log")) };
    }
    QString logFile(const QString& name = QStringLiteral("Tarnwick-Helper.log")) const
    {
        return env.path(QStringLiteral("support/Logs/") + name);
    }
    static QStringList lines(const QString& path)
    {
        return QString::fromUtf8(readFile(path)).split(u'\n', Qt::SkipEmptyParts);
    }

    // 23:59:58.123 on 31 January in UTC is already 1 February in Tokyo: the stamp must not follow the zone.
    test::FakeClock clock { QDateTime(QDate(2026, 2, 1), QTime(8, 59, 58, 123), QTimeZone("Asia/Tokyo")) };
};

// Captures what is written to standard output while it lives.
class StandardOutputCapture {
public:
    explicit StandardOutputCapture(const QString& path)
        : m_path(path)
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    ~StandardOutputCapture() { restore(); }
    QByteArray take()
    {
        restore();
        return readFile(m_path);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

} // namespace

TEST_F(HelperAppLoggerTest, LinesCarryTheUtcStampAndTheLevelAsGivenAndDebugIsDropped)
{
    {
        AppLogger logger(setup());
        logger.write(QStringLiteral("[Helper] one"), AppLogger::info);
        logger.write(QStringLiteral("[Helper] two"), AppLogger::warn);
        logger.write(QStringLiteral("[Helper] three"), AppLogger::error);
        logger.write(QStringLiteral("[Helper] four"), QStringLiteral("NOTICE"));
        logger.write(QStringLiteral("[Helper] hidden"), AppLogger::debug);
    }
    const QStringList written = lines(logFile());
    ASSERT_EQ(written.size(), 5);
    EXPECT_EQ(
        written[0], QStringLiteral("[2026-01-31T23:59:58.123Z] [INFO] [AppLogger] initialized log at ") + logFile());
    EXPECT_EQ(written[1], QStringLiteral("[2026-01-31T23:59:58.123Z] [INFO] [Helper] one"));
    EXPECT_EQ(written[2], QStringLiteral("[2026-01-31T23:59:58.123Z] [WARN] [Helper] two"));
    EXPECT_EQ(written[3], QStringLiteral("[2026-01-31T23:59:58.123Z] [ERROR] [Helper] three"));
    EXPECT_EQ(written[4], QStringLiteral("[2026-01-31T23:59:58.123Z] [NOTICE] [Helper] four"));
}

TEST_F(HelperAppLoggerTest, MessagesAreWrittenUnchanged)
{
    const QString message = QDir::homePath() + QStringLiteral("/Documents\nsecond line");
    {
        AppLogger logger(setup());
        logger.write(message, AppLogger::info);
    }
    EXPECT_TRUE(QString::fromUtf8(readFile(logFile())).endsWith(QStringLiteral("] [INFO] ") + message + u'\n'));
}

TEST_F(HelperAppLoggerTest, EachStartKeepsOneEarlierRun)
{
    struct Case {
        const char* label;
        std::optional<QByteArray> current;
        std::optional<QByteArray> previous;
        std::optional<QByteArray> expectedPrevious;
    };
    const std::vector<Case> cases {
        { "both files", QByteArray("current run\n"), QByteArray("older run\n"), QByteArray("current run\n") },
        { "only the current file", QByteArray("current run\n"), std::nullopt, QByteArray("current run\n") },
        { "no file", std::nullopt, std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(env.path(QStringLiteral("support/Logs"))).removeRecursively();
        if (c.current)
            writeFile(logFile(), *c.current);
        if (c.previous)
            writeFile(logFile(QStringLiteral("Tarnwick-Helper.old.log")), *c.previous);
        {
            AppLogger logger(setup());
            logger.write(QStringLiteral("new run"), AppLogger::info);
        }
        const QString previous = logFile(QStringLiteral("Tarnwick-Helper.old.log"));
        EXPECT_EQ(QFile::exists(previous), c.expectedPrevious.has_value());
        if (c.expectedPrevious) {
            EXPECT_EQ(readFile(previous), *c.expectedPrevious);
        }
        const QStringList current = lines(logFile());
        ASSERT_EQ(current.size(), 2);
        EXPECT_TRUE(current[0].endsWith(QStringLiteral("[INFO] [AppLogger] initialized log at ") + logFile()));
    }
}

TEST_F(HelperAppLoggerTest, WhenTheOldFileCannotBeReplacedTheCurrentOneIsAppendedTo)
{
    writeFile(logFile(), "kept\n");
    // A folder with content under the old name can be neither removed nor replaced by the move.
    writeFile(logFile(QStringLiteral("Tarnwick-Helper.old.log/blocker")), "x");
    {
        AppLogger logger(setup());
        logger.write(QStringLiteral("appended"), AppLogger::info);
    }
    const QStringList written = lines(logFile());
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written[0], QStringLiteral("kept"));
    EXPECT_TRUE(written[2].endsWith(QStringLiteral("[INFO] appended")));
}

TEST_F(HelperAppLoggerTest, UnusableFolderSendsEveryLineToTheFallbackWithAWarningFirst)
{
    writeFile(env.path(QStringLiteral("support")), "a file where the folder should be");
    writeFile(setup().fallbackFile, "earlier fallback line\n");
    {
        AppLogger logger(setup());
        EXPECT_EQ(logger.fileURL(), setup().fallbackFile);
        logger.write(QStringLiteral("[Helper] after"), AppLogger::info);
    }
    const QStringList written = lines(setup().fallbackFile);
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written[0], QStringLiteral("earlier fallback line"));
    EXPECT_TRUE(
        written[1].contains(QStringLiteral("] [WARN] [AppLogger] failed to use Application Support, logging to ")
            + setup().fallbackFile + QStringLiteral(": cannot create folder ")));
    EXPECT_TRUE(written[2].endsWith(QStringLiteral("[INFO] [Helper] after")));
    EXPECT_FALSE(QFile::exists(setup().fallbackFile + QStringLiteral(".old.log")));
}

TEST_F(HelperAppLoggerTest, WithoutAnyFileTheLinesGoToStandardOutput)
{
    writeFile(env.path(QStringLiteral("support")), "no folder here");
    // The fallback's name is taken by a link: it is not followed, so its target stays as it was.
    writeFile(env.path(QStringLiteral("elsewhere.log")), "untouched\n");
    QDir().mkpath(env.path(QStringLiteral("private-tmp")));
    ASSERT_EQ(::symlink(QFile::encodeName(env.path(QStringLiteral("elsewhere.log"))).constData(),
                  QFile::encodeName(setup().fallbackFile).constData()),
        0);

    StandardOutputCapture output(env.path(QStringLiteral("stdout.txt")));
    {
        AppLogger logger(setup());
        EXPECT_FALSE(logger.hasFile());
        logger.write(QStringLiteral("[Helper] to the terminal"), AppLogger::info);
        logger.write(QStringLiteral("[Helper] not even here"), AppLogger::debug);
    }
    EXPECT_EQ(QString::fromUtf8(output.take()),
        QStringLiteral("[2026-01-31T23:59:58.123Z] [INFO] [Helper] to the terminal\n"));
    EXPECT_EQ(readFile(env.path(QStringLiteral("elsewhere.log"))), QByteArray("untouched\n"));
}

TEST_F(HelperAppLoggerTest, FilesArePrivateToTheUser)
{
    {
        AppLogger logger(setup());
        logger.write(QStringLiteral("x"), AppLogger::info);
    }
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(logFile()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(HelperAppLoggerTest, ProcessSetupUsesTheContainerElseTheUserFolderAndAPrivateFallback)
{
    const AppLogger::Setup withContainer = AppLogger::setupForThisProcess();
    EXPECT_EQ(withContainer.logFolder, env.container() + QStringLiteral("/Logs"));
    EXPECT_EQ(withContainer.baseName, QStringLiteral("Tarnwick-Helper"));
    EXPECT_EQ(withContainer.fallbackFile,
        ContainerPaths::privateTempDirectory() + QStringLiteral("/Tarnwick-Helper-Fallback.log"));

    writeFile(env.path(QStringLiteral("blocked")), "file");
    env.set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(env.path(QStringLiteral("blocked/container"))));
    EXPECT_EQ(AppLogger::setupForThisProcess().logFolder,
        *ContainerPaths::userApplicationSupport() + QStringLiteral("/Logs"));
}
