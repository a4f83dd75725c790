#include "core/local_file_stat.h"

#include "tests/support/temp_environment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <unistd.h>

namespace tarnwick {
namespace {

using test::TempEnvironmentTest;

class LocalFileStatTest : public TempEnvironmentTest { };

TEST_F(LocalFileStatTest, ModificationTimesAreValidDatesAtAndAroundTheEpoch)
{
    struct Case {
        qint64 seconds;
        const char* expected;
    };
    const Case cases[] = {
        { 0, "1970-01-01T00:00:00.000Z" },
        { 1, "1970-01-01T00:00:01.000Z" },
        { -1, "1969-12-31T23:59:59.000Z" },
        { 1'700'000'000, "2023-11-14T22:13:20.000Z" },
    };
    const QString path = env.path(QStringLiteral("dated.txt"));
    test::writeFile(path, "12345");
    for (const Case& one : cases) {
        SCOPED_TRACE(one.seconds);
        test::setModificationTime(path, one.seconds);
        const std::optional<LocalFileStat> stat = LocalFileStat::ofFile(path);
        ASSERT_TRUE(stat.has_value());
        EXPECT_TRUE(stat->isRegularFile());
        EXPECT_EQ(stat->size, 5);
        EXPECT_TRUE(stat->modified().isValid());
        EXPECT_EQ(stat->modified().toString(Qt::ISODateWithMs).toStdString(), one.expected);
    }
}

TEST_F(LocalFileStatTest, AnEntryIsDescribedWithoutFollowingALink)
{
    const QString target = env.path(QStringLiteral("target.txt"));
    const QString link = env.path(QStringLiteral("link.txt"));
    test::writeFile(target, "abc");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);

    EXPECT_TRUE(LocalFileStat::ofEntry(link)->isSymbolicLink());
    EXPECT_TRUE(LocalFileStat::ofFile(link)->isRegularFile());
    EXPECT_TRUE(LocalFileStat::ofFile(env.root())->isDirectory());
    EXPECT_FALSE(LocalFileStat::ofFile(env.path(QStringLiteral("missing"))).has_value());
}

// A mapping row may only record the version whose bytes were read: any change to the file since fails the check.
TEST_F(LocalFileStatTest, AVersionStaysRecordableOnlyWhileThePathStillNamesIt)
{
    struct Case {
        const char* change;
        std::function<void(const QString&)> apply;
        bool recordable;
    };
    const std::vector<Case> cases {
        { "nothing", [](const QString&) {}, true },
        { "saved over by a renamed new file", [](const QString& path) { test::saveLikeAnEditor(path, "other"); },
            false },
        { "written in place, same size, old time put back",
            [](const QString& path) {
                test::writeFile(path, "VERSION");
                test::setModificationTime(path, 1000);
            },
            false },
        { "removed", [](const QString& path) { QFile::remove(path); }, false },
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.change);
        const QString path = env.path(QStringLiteral("file.txt"));
        test::writeFile(path, "version");
        test::setModificationTime(path, 1000);
        QFile handle(path);
        ASSERT_TRUE(handle.open(QIODevice::ReadOnly));
        const std::optional<LocalFileStat> read = LocalFileStat::ofHandle(handle.handle());
        ASSERT_TRUE(read.has_value());
        // The change time has a coarse clock; a pause makes an in-place write show in it.
        usleep(20'000);
        one.apply(path);
        EXPECT_EQ(read->ifStillAt(path).has_value(), one.recordable);
        // The handle still describes the version it reads.
        EXPECT_EQ(LocalFileStat::ofHandle(handle.handle())->inode, read->inode);
    }
}

} // namespace
} // namespace tarnwick
