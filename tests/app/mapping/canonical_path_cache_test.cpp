#include "app/mapping/canonical_path_cache.h"
#include "app/mapping/file_mapping_store.h"
#include "tests/support/temp_environment.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(CanonicalPath, ExpandsTildeAndStandardisesComponents)
{
    tarnwick::test::TempEnvironment env;
    const QString home = QDir::homePath();
    struct Case {
        QString input;
        QString expected;
    };
    const std::vector<Case> cases = {
        { QStringLiteral("~/Documents/./Photos/../Notes/"), home + QStringLiteral("/Documents/Notes") },
        { QStringLiteral("~"), home },
        { QStringLiteral("/a//b/./c/.."), QStringLiteral("/a/b") },
        { QStringLiteral("/a/B.txt"), QStringLiteral("/a/B.txt") },
        { QStringLiteral("/x~/y"), QStringLiteral("/x~/y") },
        { QStringLiteral("/a/..b/.c/...d"), QStringLiteral("/a/..b/.c/...d") },
        { QStringLiteral("relative/path"), QStringLiteral("relative/path") },
        { QStringLiteral("relative/"), QStringLiteral("relative") },
        { QStringLiteral("a/.."), QStringLiteral(".") },
        { QStringLiteral("../a"), QStringLiteral("../a") },
        { QStringLiteral("/"), QStringLiteral("/") },
        { QStringLiteral("/a/."), QStringLiteral("/a") },
        { QStringLiteral("."), QStringLiteral(".") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        EXPECT_EQ(CanonicalPathCache::canonicalize(c.input), c.expected);
        // The shared cache outlives this test's home folder, so only home-independent inputs go through it.
        if (!c.input.startsWith(u'~')) {
            EXPECT_EQ(FileMappingStore::canonicalPath(c.input), c.expected);
        }
    }
}

TEST(CanonicalPath, CachesByInputStringSoTwoSpellingsAreTwoEntries)
{
    CanonicalPathCache cache;
    EXPECT_FALSE(cache.contains(QStringLiteral("/p/q/")));
    EXPECT_EQ(cache.canonicalPath(QStringLiteral("/p/q/")), QStringLiteral("/p/q"));
    EXPECT_EQ(cache.canonicalPath(QStringLiteral("/p/./q")), QStringLiteral("/p/q"));
    EXPECT_TRUE(cache.contains(QStringLiteral("/p/q/")));
    EXPECT_TRUE(cache.contains(QStringLiteral("/p/./q")));
    EXPECT_FALSE(cache.contains(QStringLiteral("/p/q")));
}
