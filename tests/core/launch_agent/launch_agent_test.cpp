#include "core/file_system_error.h"
#include "core/launch_agent/launch_agent_helper.h"
#include "core/launch_agent/launch_agent_helper_error.h"
#include "core/launch_agent/launch_agent_plist.h"
#include "core/launch_agent/launch_agent_plist_helper.h"
#include "core/launch_agent/launch_agent_test_helper.h"
#include "core/launch_agent/property_list_error.h"

#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

class LaunchAgentTest : public tarnwick::test::TempEnvironmentTest {
protected:
    QString agents() const { return env.path(QStringLiteral("LaunchAgents")); }
    const QStringList program { QStringLiteral("/usr/bin/tarnwick"), QStringLiteral("--run-backup") };
};

QStringList keys(const QVariantMap& map)
{
    return map.keys();
}

} // namespace

TEST_F(LaunchAgentTest, BuildersWriteOnlyTheKeysTheyAreGiven)
{
    const QVariantMap bare
        = LaunchAgentHelper::makePlist(QStringLiteral("L"), std::nullopt, std::nullopt, true, program);
    EXPECT_EQ(keys(bare),
        (QStringList { QStringLiteral("Label"), QStringLiteral("ProgramArguments"), QStringLiteral("RunAtLoad") }));

    const QVariantMap interval = LaunchAgentHelper::makePlist(QStringLiteral("L"), 3600, std::nullopt, false, program);
    EXPECT_EQ(interval.value(QStringLiteral("StartInterval")).toLongLong(), 3600);
    EXPECT_FALSE(interval.contains(QStringLiteral("StartCalendarInterval")));

    const QVariantMap both = LaunchAgentPlistHelper::makePlist(
        QStringLiteral("N"), 60, CalendarInterval { { QStringLiteral("Hour"), 2 } }, false, program);
    EXPECT_TRUE(both.contains(QStringLiteral("StartInterval")));
    EXPECT_EQ(
        both.value(QStringLiteral("StartCalendarInterval")).toMap().value(QStringLiteral("Hour")).toLongLong(), 2);
}

TEST_F(LaunchAgentTest, LabelsAndLogPathsPerBuilder)
{
    const QVariantMap plist = LaunchAgentPlist::makePlist(
        QStringLiteral("N"), program, true, std::nullopt, std::nullopt, QStringLiteral("/home/h"));
    EXPECT_EQ(plist.value(QStringLiteral("Label")).toString(), QStringLiteral("N.backup"));
    EXPECT_EQ(
        plist.value(QStringLiteral("StandardOutPath")).toString(), QStringLiteral("/home/h/Library/Logs/N-backup.log"));
    EXPECT_EQ(plist.value(QStringLiteral("StandardErrorPath")).toString(),
        QStringLiteral("/home/h/Library/Logs/N-backup.err"));
    EXPECT_EQ(plist.value(QStringLiteral("ProgramArguments")).toStringList(), program);

    const QVariantMap helper
        = LaunchAgentPlistHelper::makePlist(QStringLiteral("N"), std::nullopt, std::nullopt, true, program);
    EXPECT_EQ(helper.value(QStringLiteral("Label")).toString(), QStringLiteral("N"));
    EXPECT_EQ(
        helper.value(QStringLiteral("StandardOutPath")).toString(), QStringLiteral("~/Library/Logs/N-backup.log"));
}

TEST_F(LaunchAgentTest, WriteNamesTheFileAfterTheLabelAndReadsBack)
{
    QDir().mkpath(agents());
    const QVariantMap labelled = LaunchAgentHelper::makePlist(QStringLiteral("com.example.agent & <co>"), 900,
        QVariantMap { { QStringLiteral("Weekday"), 1 } }, true, program);
    const QString path = LaunchAgentHelper::write(labelled, agents());
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("com.example.agent & <co>.backup.plist"));
    const QVariantMap read = LaunchAgentHelper::readPlist(path);
    EXPECT_EQ(read.value(QStringLiteral("Label")).toString(), QStringLiteral("com.example.agent & <co>"));
    EXPECT_EQ(read.value(QStringLiteral("StartInterval")).toLongLong(), 900);
    EXPECT_TRUE(read.value(QStringLiteral("RunAtLoad")).toBool());
    EXPECT_EQ(read.value(QStringLiteral("ProgramArguments")).toStringList(), program);

    QVariantMap unlabelled = labelled;
    unlabelled.remove(QStringLiteral("Label"));
    EXPECT_EQ(QFileInfo(LaunchAgentHelper::write(unlabelled, agents())).fileName(),
        QStringLiteral("com.coretarnwick.backup.plist"));
    EXPECT_EQ(QFileInfo(LaunchAgentHelper::write(unlabelled, agents(), QStringLiteral("x.plist"))).fileName(),
        QStringLiteral("x.plist"));
}

TEST_F(LaunchAgentTest, ReadingFailsByKind)
{
    const QString list = env.path(QStringLiteral("list.plist"));
    LaunchAgentHelper::writePlist({}, list);
    tarnwick::test::writeFile(list,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
        "version=\"1.0\"><array><string>a</string></array></plist>\n");
    try {
        LaunchAgentHelper::readPlist(list);
        FAIL() << "a list at the top level is not an agent";
    } catch (const LaunchAgentHelperError& e) {
        EXPECT_EQ(e, LaunchAgentHelperError::invalidPlist());
        EXPECT_EQ(e.description(), QStringLiteral("Invalid plist format or content."));
    }

    const QString garbage = env.path(QStringLiteral("garbage.plist"));
    tarnwick::test::writeFile(garbage, "{ \"json\": true }");
    EXPECT_THROW(LaunchAgentHelper::readPlist(garbage), PropertyListError);
    EXPECT_THROW(LaunchAgentHelper::readPlist(env.path(QStringLiteral("missing.plist"))), FileSystemError);
}

TEST_F(LaunchAgentTest, RemoveThrowsWhenNothingIsThere)
{
    const QString path = env.path(QStringLiteral("agent.plist"));
    LaunchAgentHelper::writePlist(
        LaunchAgentHelper::makePlist(QStringLiteral("L"), std::nullopt, std::nullopt, true, program), path);
    LaunchAgentHelper::remove(path);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_THROW(LaunchAgentHelper::remove(path), FileSystemError);
}

TEST_F(LaunchAgentTest, InstallCreatesTheFolderAndWritesMode0644)
{
    const QString folder = agents() + QStringLiteral("/deeper");
    const QString path = LaunchAgentTestHelper::install(QStringLiteral("N"), program, folder, true, std::nullopt,
        CalendarInterval { { QStringLiteral("Hour"), 3 }, { QStringLiteral("Minute"), 15 } }, env.home());
    EXPECT_EQ(path, folder + QStringLiteral("/N.backup.plist"));
    EXPECT_EQ(QFile(path).permissions() & 0x7777,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup
            | QFile::ReadOther);
    const QVariantMap read = LaunchAgentHelper::readPlist(path);
    EXPECT_EQ(read.value(QStringLiteral("Label")).toString(), QStringLiteral("N.backup"));
    EXPECT_EQ(read.value(QStringLiteral("StandardOutPath")).toString(),
        env.home() + QStringLiteral("/Library/Logs/N-backup.log"));
    EXPECT_EQ(
        read.value(QStringLiteral("StartCalendarInterval")).toMap().value(QStringLiteral("Minute")).toLongLong(), 15);

    EXPECT_TRUE(LaunchAgentTestHelper::remove(QStringLiteral("N"), folder));
    EXPECT_FALSE(LaunchAgentTestHelper::remove(QStringLiteral("N"), folder));
    EXPECT_FALSE(LaunchAgentTestHelper::remove(QStringLiteral("never-installed"), folder));
}

TEST_F(LaunchAgentTest, InstallWritesNothingWhenTheListCannotBeSerialised)
{
    EXPECT_THROW(LaunchAgentTestHelper::install(QStringLiteral("N"), { QStringLiteral("bad\u0001arg") }, agents(), true,
                     std::nullopt, std::nullopt, env.home()),
        PropertyListError);
    EXPECT_FALSE(QFile::exists(agents()));
}
