// The start-up move of bookmarks kept under the old single-array key into per-folder keys of the legacy vault:
// good entries move, undecodable ones are skipped, an array that is not all data is left alone, and the old key is
// consumed so the move happens once.

#include "backup_test_support.h"

#include "app/backup/backup_view_model.h"
#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "core/platform/shared_defaults.h"

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

const QString legacyArrayKey = QStringLiteral("bookmarkDataArray");

class LegacyMigrationTest : public ::testing::Test {
protected:
    LegacyMigrationTest() { clearBookmarks(); }
    ~LegacyMigrationTest() override { clearBookmarks(); }

    static SharedDefaults& defaults() { return BookmarkManager::defaults(); }

    static void clearBookmarks()
    {
        SharedDefaults& store = defaults();
        for (const QString& key : store.keys()) {
            if (key.startsWith(QStringLiteral("bookmark")))
                store.remove(key);
        }
    }

    static bool hasLegacyBookmark(const QString& path)
    {
        return defaults().contains(BookmarkKey::bookmark(FileMapping::legacyVaultUID, path));
    }

    TestBackupEnvironment env;
};

TEST_F(LegacyMigrationTest, MovesTheOldArrayIntoTheLegacyVault)
{
    struct Entry {
        QString folder; // empty: bytes that are not a bookmark
        bool migrated = false;
    };
    struct Case {
        const char* name;
        bool present = true;
        std::vector<Entry> entries;
        // A non-data element in the array.
        bool withForeignValue = false;
        bool keyRemains = false;
    };
    const std::vector<Case> cases {
        { "all good", true, { { QStringLiteral("A"), true }, { QStringLiteral("B"), true } }, false, false },
        { "an undecodable entry is skipped", true, { { QString(), false }, { QStringLiteral("C"), true } }, false,
            false },
        { "a non-data element leaves the array alone", true, { { QStringLiteral("D"), false } }, true, true },
        { "an empty array is left alone", true, {}, false, true },
        { "no key at all", false, {}, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearBookmarks();
        QVariantList array;
        QStringList paths;
        for (const Entry& entry : c.entries) {
            if (entry.folder.isEmpty()) {
                array.append(QByteArray("not a bookmark"));
                paths.append(QString());
                continue;
            }
            const QString path = env.makeFolder(QString::fromLatin1(c.name).replace(u' ', u'_') + entry.folder);
            array.append(FolderBookmark::create(path));
            paths.append(path);
        }
        if (c.withForeignValue)
            array.append(QStringLiteral("text"));
        if (c.present)
            defaults().setValue(legacyArrayKey, array);

        BackupViewModel model(env.services());

        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            if (!paths[i].isEmpty()) {
                EXPECT_EQ(hasLegacyBookmark(paths[i]), c.entries[i].migrated) << paths[i].toStdString();
            }
        }
        EXPECT_EQ(defaults().contains(legacyArrayKey), c.keyRemains);
        defaults().remove(legacyArrayKey);
    }
}

TEST_F(LegacyMigrationTest, RunsOnlyOnce)
{
    const QString path = env.makeFolder(QStringLiteral("Once"));
    defaults().setValue(legacyArrayKey, QVariantList { FolderBookmark::create(path) });
    {
        BackupViewModel first(env.services());
    }
    ASSERT_TRUE(hasLegacyBookmark(path));

    // The user removes the folder; a later start must not bring it back.
    defaults().remove(BookmarkKey::bookmark(FileMapping::legacyVaultUID, path));
    BackupViewModel second(env.services());
    EXPECT_FALSE(hasLegacyBookmark(path));
    EXPECT_FALSE(defaults().contains(legacyArrayKey));
}

} // namespace
} // namespace tarnwick::test
