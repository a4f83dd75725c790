#include "app/engine/bookmarks/backup_bookmark_catalog.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/engine/bookmarks/restore_access_folders.h"
#include "app/engine/bookmarks/security_scoped_url_resolver.h"
#include "app/engine/vaults/vault_manager.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

const QString dropboxVault = QStringLiteral("dropbox_dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc");

class FolderBookmarksTest : public test::TempEnvironmentTest {
protected:
    SharedDefaults& group() { return *SharedDefaults::appGroup(); }
    QString folder(const QString& name)
    {
        const QString path = env.path(name);
        QDir().mkpath(path);
        return path;
    }
    const BackupItem* itemAt(const BackupBookmarkCatalogLoadResult& result, const QString& path)
    {
        for (const BackupItem& item : result.items) {
            if (item.path == path)
                return &item;
        }
        return nullptr;
    }
};

TEST_F(FolderBookmarksTest, ADropboxVaultWithAColonInItsIdRoundTrips)
{
    const QString photos = folder(QStringLiteral("Photos"));
    ASSERT_TRUE(BookmarkManager::saveBookmark(photos + QStringLiteral("/"), dropboxVault));
    const QString key = QStringLiteral("bookmark:") + dropboxVault + u':' + photos;
    ASSERT_FALSE(group().data(key).isEmpty());
    group().setValue(QStringLiteral("bookmarkProvider:") + dropboxVault + u':' + photos, QStringLiteral("dropbox"));

    const auto resolved = SecurityScopedURLResolver::resolve(photos + QStringLiteral("/2024/beach.jpg"), dropboxVault);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, photos + QStringLiteral("/2024/beach.jpg"));
    EXPECT_TRUE(resolved->started);

    const BackupBookmarkCatalogLoadResult catalog = loadBackupBookmarkCatalog(dropboxVault, group());
    ASSERT_EQ(catalog.items.size(), 1);
    EXPECT_EQ(catalog.items[0].path, photos);
    EXPECT_FALSE(catalog.items[0].needsAccessRenewal);
    EXPECT_FALSE(catalog.items[0].isMissing);
    EXPECT_EQ(catalog.items[0].persistenceKey, key);
    EXPECT_EQ(catalog.items[0].storageProviderID, QStringLiteral("dropbox"));
    EXPECT_TRUE(restoreAccessFolderPaths(dropboxVault, &group()).isEmpty());

    BookmarkManager::removeBookmark(photos, dropboxVault);
    EXPECT_FALSE(group().contains(key));
}

TEST_F(FolderBookmarksTest, ResolvingWalksUpToTheNearestBookmarkOfTheVault)
{
    const QString docs = folder(QStringLiteral("Docs"));
    ASSERT_TRUE(BookmarkManager::saveBookmark(docs, QStringLiteral("box_1")));

    const auto below = SecurityScopedURLResolver::resolve(docs + QStringLiteral("/a/b.txt"), QStringLiteral("box_1"));
    ASSERT_TRUE(below);
    EXPECT_EQ(below->path, docs + QStringLiteral("/a/b.txt"));
    EXPECT_TRUE(below->started);
    EXPECT_EQ(SecurityScopedURLResolver::resolve(docs, QStringLiteral("box_1"))->path, docs);
    EXPECT_FALSE(SecurityScopedURLResolver::resolve(docs + QStringLiteral("/a"), QStringLiteral("box_2")));
    EXPECT_FALSE(SecurityScopedURLResolver::resolve(env.path(QStringLiteral("elsewhere")), QStringLiteral("box_1")));

    // The legacy form is read for the legacy vault (and an empty one) only.
    group().setValue(QStringLiteral("bookmark:") + docs, FolderBookmark::create(docs));
    EXPECT_TRUE(SecurityScopedURLResolver::resolve(docs + QStringLiteral("/x"), QString()));
    EXPECT_TRUE(SecurityScopedURLResolver::resolve(docs + QStringLiteral("/x"), QStringLiteral("google_drive_legacy")));
    EXPECT_FALSE(SecurityScopedURLResolver::resolve(docs + QStringLiteral("/x"), dropboxVault));

    group().setValue(QStringLiteral("bookmark:box_9:") + docs, QByteArray("not a bookmark"));
    EXPECT_FALSE(SecurityScopedURLResolver::resolve(docs, QStringLiteral("box_9")));
}

TEST_F(FolderBookmarksTest, MovedAndDeletedFoldersAreMissingAndNeedRestoredAccess)
{
    const QString kept = folder(QStringLiteral("Kept"));
    const QString moved = folder(QStringLiteral("Moved"));
    const QString deleted = folder(QStringLiteral("Deleted"));
    for (const QString& path : { kept, moved, deleted })
        ASSERT_TRUE(BookmarkManager::saveBookmark(path, QStringLiteral("box_1")));
    ASSERT_TRUE(QDir().rename(moved, env.path(QStringLiteral("MovedAway"))));
    ASSERT_TRUE(QDir(deleted).removeRecursively());

    const BackupBookmarkCatalogLoadResult catalog = loadBackupBookmarkCatalog(QStringLiteral("box_1"), group());
    ASSERT_EQ(catalog.items.size(), 3);
    EXPECT_FALSE(itemAt(catalog, kept)->isMissing);
    for (const QString& gone : { moved, deleted }) {
        SCOPED_TRACE(gone.toStdString());
        ASSERT_TRUE(itemAt(catalog, gone));
        EXPECT_TRUE(itemAt(catalog, gone)->isMissing);
        EXPECT_FALSE(itemAt(catalog, gone)->needsAccessRenewal);
    }
    EXPECT_EQ(restoreAccessFolderPaths(QStringLiteral("box_1"), &group()), (QStringList { deleted, moved }));
}

TEST_F(FolderBookmarksTest, AFolderReplacedAtItsPathIsStaleAndRemadeOnLoad)
{
    const QString work = folder(QStringLiteral("Work"));
    ASSERT_TRUE(BookmarkManager::saveBookmark(work, QStringLiteral("box_1")));
    const QString key = QStringLiteral("bookmark:box_1:") + work;
    const QByteArray before = group().data(key);
    // Another folder on the spot; the old one is kept elsewhere so its inode cannot be handed out again.
    ASSERT_TRUE(QDir().rename(work, env.path(QStringLiteral("Work-old"))));
    folder(QStringLiteral("Work"));
    ASSERT_TRUE(FolderBookmark::resolve(before).isStale);
    EXPECT_EQ(restoreAccessFolderPaths(QStringLiteral("box_1"), &group()), QStringList { work });

    const BackupBookmarkCatalogLoadResult catalog = loadBackupBookmarkCatalog(QStringLiteral("box_1"), group());
    ASSERT_EQ(catalog.items.size(), 1);
    EXPECT_FALSE(catalog.items[0].needsAccessRenewal);
    EXPECT_EQ(catalog.items[0].bookmarkData, before) << "the item keeps what was read";
    EXPECT_NE(group().data(key), before);
    EXPECT_TRUE(restoreAccessFolderPaths(QStringLiteral("box_1"), &group()).isEmpty());
}

TEST_F(FolderBookmarksTest, AStaleLegacyBookmarkMovesToTheLegacyVaultKey)
{
    const QString music = folder(QStringLiteral("Music"));
    group().setValue(QStringLiteral("bookmark:") + music, FolderBookmark::create(music));
    ASSERT_TRUE(QDir().rename(music, env.path(QStringLiteral("Music-old"))));
    folder(QStringLiteral("Music"));

    const BackupBookmarkCatalogLoadResult catalog
        = loadBackupBookmarkCatalog(QStringLiteral("google_drive_legacy"), group());
    ASSERT_EQ(catalog.items.size(), 1);
    EXPECT_FALSE(group().contains(QStringLiteral("bookmark:") + music));
    EXPECT_TRUE(group().contains(QStringLiteral("bookmark:google_drive_legacy:") + music));
}

TEST_F(FolderBookmarksTest, ALastBackupNumberNoDateCanHoldIsLeftOut)
{
    for (const double seconds : { 1e300, -1e300, 9.3e15 }) {
        SCOPED_TRACE(seconds);
        const QString far = folder(QStringLiteral("Far"));
        ASSERT_TRUE(BookmarkManager::saveBookmark(far, QStringLiteral("box_1")));
        group().setValue(QStringLiteral("lastBackup:") + far, seconds);
        const BackupBookmarkCatalogLoadResult catalog = loadBackupBookmarkCatalog(QStringLiteral("box_1"), group());
        ASSERT_EQ(catalog.items.size(), 1);
        EXPECT_FALSE(catalog.lastBackupDates.contains(far));
    }
}

TEST_F(FolderBookmarksTest, CatalogOfEmptyDamagedAndDatedBookmarks)
{
    EXPECT_TRUE(loadBackupBookmarkCatalog(QStringLiteral("box_1"), group()).items.isEmpty());

    const QString dated = folder(QStringLiteral("Dated"));
    ASSERT_TRUE(BookmarkManager::saveBookmark(dated, QStringLiteral("box_1")));
    group().setValue(QStringLiteral("lastBackup:") + dated, qint64(1700000000));
    const QString older = folder(QStringLiteral("Older"));
    ASSERT_TRUE(BookmarkManager::saveBookmark(older, QStringLiteral("box_1")));
    const QDateTime olderDate(QDate(2023, 5, 6), QTime(7, 8), Qt::UTC);
    group().setValue(QStringLiteral("lastBackup:") + older, olderDate);
    group().setValue(QStringLiteral("bookmark:box_1:/gone/empty"), QByteArray());
    group().setValue(QStringLiteral("bookmark:box_1:/gone/damaged"), QByteArray("garbage"));
    group().setValue(QStringLiteral("bookmarkProvider:/gone/damaged"), QStringLiteral("google_drive"));

    const BackupBookmarkCatalogLoadResult catalog = loadBackupBookmarkCatalog(QStringLiteral("box_1"), group());
    QStringList paths;
    for (const BackupItem& item : catalog.items)
        paths.append(item.path);
    EXPECT_EQ(paths, (QStringList { QStringLiteral("/gone/damaged"), QStringLiteral("/gone/empty"), dated, older }));
    EXPECT_TRUE(itemAt(catalog, QStringLiteral("/gone/empty"))->needsAccessRenewal);
    EXPECT_TRUE(itemAt(catalog, QStringLiteral("/gone/empty"))->bookmarkData.isEmpty());
    EXPECT_TRUE(itemAt(catalog, QStringLiteral("/gone/damaged"))->needsAccessRenewal);
    EXPECT_EQ(itemAt(catalog, QStringLiteral("/gone/damaged"))->storageProviderID, QStringLiteral("google_drive"));
    EXPECT_EQ(itemAt(catalog, dated)->storageProviderID, QStringLiteral("google_drive")) << "the active provider";
    EXPECT_EQ(catalog.lastBackupDates.value(dated), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    EXPECT_EQ(catalog.lastBackupDates.value(older), olderDate);
    EXPECT_EQ(catalog.lastBackupDates.size(), 2);
    EXPECT_NE(catalog.items[0].id, catalog.items[1].id);

    EXPECT_EQ(restoreAccessFolderPaths(QStringLiteral("box_1"), &group()),
        (QStringList { QStringLiteral("/gone/damaged"), QStringLiteral("/gone/empty") }));
    EXPECT_EQ(restoreAccessFolderKeys(QStringLiteral("box_1"), &group()),
        (QSet<QString> { QStringLiteral("/gone/damaged"), QStringLiteral("/gone/empty") }));
}

TEST_F(FolderBookmarksTest, ProviderOfAFolderPrefersTheVaultKey)
{
    EXPECT_EQ(
        storageProviderID(QStringLiteral("/d"), QStringLiteral("box_1"), group()), QStringLiteral("google_drive"));
    group().setValue(QStringLiteral("bookmarkProvider:/d"), QStringLiteral("dropbox"));
    EXPECT_EQ(storageProviderID(QStringLiteral("/d"), QStringLiteral("box_1"), group()), QStringLiteral("dropbox"));
    group().setValue(QStringLiteral("bookmarkProvider:box_1:/d"), QStringLiteral("box"));
    EXPECT_EQ(storageProviderID(QStringLiteral("/d"), QStringLiteral("box_1"), group()), QStringLiteral("box"));

    SharedDefaults other(env.path(QStringLiteral("other.json")));
    EXPECT_EQ(storageProviderID(QStringLiteral("/d"), QStringLiteral("box_1"), other), QStringLiteral("box"))
        << "the shared preferences are asked after the store given";
}

// An unreadable folder needs its access renewed. Root reads everything, so as root the check runs in a child
// that has given up its rights.
TARNWICK_CHILD_PROCESS(resolveAsNobody)
{
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        return 4;
    const FolderBookmark::Resolution resolution
        = FolderBookmark::resolve(QByteArray::fromHex(args.value(0).toLatin1()));
    return resolution.isUnreadable && !FolderBookmark::startAccessing(resolution) ? 0 : 1;
}

TEST_F(FolderBookmarksTest, APermissionDeniedFolderNeedsItsAccessRenewed)
{
    QTemporaryDir outside(QDir::tempPath() + QStringLiteral("/tarnwick-locked-XXXXXX"));
    ASSERT_TRUE(outside.isValid());
    ::chmod(QFile::encodeName(outside.path()).constData(), 0755);
    const QString locked = outside.path() + QStringLiteral("/Locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    ASSERT_TRUE(BookmarkManager::saveBookmark(locked, QStringLiteral("box_1")));
    ::chmod(QFile::encodeName(locked).constData(), 0700);

    if (::geteuid() == 0) {
        const QByteArray data = group().data(QStringLiteral("bookmark:box_1:") + locked);
        EXPECT_EQ(test::runChild(QStringLiteral("resolveAsNobody"), { QString::fromLatin1(data.toHex()) }), 0);
        return;
    }
    ::chmod(QFile::encodeName(locked).constData(), 0);
    const BackupBookmarkCatalogLoadResult catalog = loadBackupBookmarkCatalog(QStringLiteral("box_1"), group());
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    ASSERT_EQ(catalog.items.size(), 1);
    EXPECT_TRUE(catalog.items[0].needsAccessRenewal);
    EXPECT_FALSE(catalog.items[0].isMissing);
    ::chmod(QFile::encodeName(locked).constData(), 0);
    EXPECT_EQ(restoreAccessFolderPaths(QStringLiteral("box_1"), &group()), QStringList { locked });
    ::chmod(QFile::encodeName(locked).constData(), 0700);
}

} // namespace
} // namespace tarnwick
