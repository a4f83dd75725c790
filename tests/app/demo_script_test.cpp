// The README's main-job command, scripts/demo, run the way its outer half runs its inner half: the built programs,
// a fake cloud of its own, a private keyring (ctest's app.RunBackup) and temporary folders. Without a keyring the
// test is skipped.

#include "tests/support/temp_environment.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

class DemoScript : public test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("TARNWICK_TEST_KEYRING"))
            GTEST_SKIP() << "needs a private keyring (ctest runs this as app.RunBackup)";
    }

    // Runs the demo's inner half with the build folder named as `buildDir`; its exit code and everything it printed.
    std::pair<int, QString> runDemo(const QString& buildDir, const QString& demoDir)
    {
        const QString runtime = demoDir + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("TARNWICK_UNIT_TESTS"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("TARNWICK_DEMO_INSIDE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("TARNWICK_BUILD_DIR"), buildDir);
        environment.insert(QStringLiteral("TARNWICK_DEMO_DIR"), demoDir);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Each run starts as a new user would: a home and a Tarnwick container of its own.
        const QString home = demoDir + QStringLiteral("/home");
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("TARNWICK_GROUP_CONTAINER"), demoDir + QStringLiteral("/container"));
        QProcess demo;
        demo.setProcessEnvironment(environment);
        demo.setProcessChannelMode(QProcess::MergedChannels);
        demo.start(QStringLiteral(TARNWICK_SOURCE_DIR "/scripts/demo"), {});
        if (!demo.waitForFinished(180000)) {
            demo.kill();
            demo.waitForFinished(5000);
            return { -1, QString::fromUtf8(demo.readAll()) };
        }
        return { demo.exitStatus() == QProcess::NormalExit ? demo.exitCode() : -1, QString::fromUtf8(demo.readAll()) };
    }
};

TEST_F(DemoScript, BacksUpTheSampleWithTheBuildFolderGivenAbsoluteOrRelative)
{
    const QString build = QDir(QStringLiteral(TARNWICK_BUILD_ROOT)).absolutePath();
    struct Case {
        const char* name;
        QString buildDir;
    };
    const std::vector<Case> cases {
        { "absolute", build },
        { "relative to the repository", QDir(QStringLiteral(TARNWICK_SOURCE_DIR)).relativeFilePath(build) },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto [status, output] = runDemo(testCase.buildDir, env.path(QString::fromLatin1(testCase.name)));
        EXPECT_EQ(status, 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("holiday.jpg  (3000000 bytes)"))) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("uploaded 5, unchanged 0, failed 0"))) << output.toStdString();
    }
}

} // namespace
