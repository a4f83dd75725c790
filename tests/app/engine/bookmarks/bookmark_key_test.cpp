#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/bookmarks/restore_access_folders.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(BookmarkKey, PathAndVaultOfEveryKeyForm)
{
    struct Case {
        QString key;
        std::optional<QString> vault;
        std::optional<QString> path;
        bool legacy;
    };
    const std::vector<Case> cases = {
        { "bookmark:/home/ann/Documents", std::nullopt, "/home/ann/Documents", true },
        { "bookmark:google_drive_A1:/home/ann/Documents", "google_drive_A1", "/home/ann/Documents", false },
        { "bookmark:google_drive_legacy:/srv/data", "google_drive_legacy", "/srv/data", false },
        { "bookmark:dropbox_dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc:/home/ann/Photos",
            "dropbox_dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc", "/home/ann/Photos", false },
        { "bookmark:dropbox_dbid:AAH:/home/ann/a:b", "dropbox_dbid:AAH", "/home/ann/a:b", false },
        { "bookmark:box_123:/home/ann/Work", "box_123", "/home/ann/Work", false },
        { "bookmark:", std::nullopt, std::nullopt, true },
        { "bookmark:google_drive_A1:", std::nullopt, std::nullopt, false },
        { "bookmarkProvider:/home/ann/Documents", std::nullopt, std::nullopt, false },
        { "bookmarkProvider:box_1:/home/ann/Documents", std::nullopt, std::nullopt, false },
        { "lastBackup:/home/ann/Documents", std::nullopt, std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(BookmarkManager::pathFromBookmarkKey(c.key), c.path);
        EXPECT_EQ(isLegacyBookmarkKey(c.key), c.legacy);
        const std::optional<BookmarkKey::Components> components = BookmarkKey::parse(c.key);
        EXPECT_EQ(components ? components->vaultUID : std::nullopt, c.vault);
    }
}

TEST(BookmarkKey, ProviderKeysParseWithTheirOwnPrefix)
{
    const auto components = BookmarkKey::parse(
        QStringLiteral("bookmarkProvider:dropbox_dbid:AAH:/home/ann/Photos"), BookmarkKey::providerPrefix);
    ASSERT_TRUE(components);
    EXPECT_EQ(components->vaultUID, QStringLiteral("dropbox_dbid:AAH"));
    EXPECT_EQ(components->path, QStringLiteral("/home/ann/Photos"));
}

} // namespace
} // namespace tarnwick
