#include "core/platform/container_paths.h"

#include "tests/support/temp_environment.h"

#include <QFileInfo>

#include <sys/stat.h>

using namespace tarnwick;
using tarnwick::test::TempEnvironmentTest;

namespace {

int modeOf(const QString& path)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return info.st_mode & 0777;
}

} // namespace

TEST_F(TempEnvironmentTest, ContainerFollowsTheOverrideAndIsPrivate)
{
    env.set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(env.path(QStringLiteral("fresh/group"))));
    const auto container = ContainerPaths::appGroupContainer();
    ASSERT_TRUE(container.has_value());
    EXPECT_EQ(*container, env.path(QStringLiteral("fresh/group")));
    EXPECT_EQ(modeOf(*container), 0700);
}

TEST_F(TempEnvironmentTest, ContainerDefaultsToXdgDataHome)
{
    qunsetenv("TARNWICK_GROUP_CONTAINER");
    const auto container = ContainerPaths::appGroupContainer();
    env.set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(env.container()));
    ASSERT_TRUE(container.has_value());
    EXPECT_EQ(*container, env.home() + QStringLiteral("/.local/share/tarnwick"));
}

TEST_F(TempEnvironmentTest, ContainerIsUnavailableWhenItCannotBeCreated)
{
    tarnwick::test::writeFile(env.path(QStringLiteral("blocker")), "file, not folder");
    env.set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(env.path(QStringLiteral("blocker/inside"))));
    EXPECT_FALSE(ContainerPaths::appGroupContainer().has_value());
}

TEST(ContainerPaths, PrivateTempDirectoryIsOursAndClosed)
{
    const QString directory = ContainerPaths::privateTempDirectory();
    ASSERT_FALSE(directory.isEmpty());
    EXPECT_TRUE(QFileInfo(directory).isDir());
    EXPECT_EQ(modeOf(directory), 0700);
}
