#include "app/audit/jobs/backup_audit_bookmark_catalog.h"
#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/vaults/vault_manager.h"
#include "tests/app/audit/support/audit_test_fixture.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using Catalog = BackupAuditBookmarkCatalog;

namespace {

class BookmarkCatalogTest : public test::AuditTest { };

QStringList names(const QList<Catalog::Entry>& entries)
{
    QStringList found;
    for (const Catalog::Entry& entry : entries)
        found.append(entry.displayName);
    return found;
}

Catalog::Entry entry(const char* name, const char* path)
{
    return Catalog::Entry { QString::fromUtf8(name), QString::fromUtf8(path) };
}

} // namespace

TEST_F(BookmarkCatalogTest, TheActiveVaultsFoldersSortedByName)
{
    EXPECT_EQ(Catalog::entries(), QList<Catalog::Entry> { entry("Backup", "") });

    addBookmark(QStringLiteral("/home/u/gamma"));
    addBookmark(QStringLiteral("/home/u/beta/"));
    addBookmark(QStringLiteral("/home/u/x/../Alpha"));
    addBookmark(QStringLiteral("/"));
    preferences().setValue(BookmarkKey::bookmark(QStringLiteral("dropbox_1"), QStringLiteral("/home/u/other")), 1);
    preferences().setValue(BookmarkKey::provider(test::sampleVault, QStringLiteral("/home/u/gamma")), 1);
    const QList<Catalog::Entry> entries = Catalog::entries();
    EXPECT_EQ(names(entries),
        (QStringList {
            QStringLiteral("/"), QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma") }));
    EXPECT_EQ(entries.at(1).canonicalPath, QStringLiteral("/home/u/Alpha"));
    EXPECT_EQ(entries.at(2).canonicalPath, QStringLiteral("/home/u/beta"));
}

TEST_F(BookmarkCatalogTest, WithoutAnActiveVaultTheLegacyVaultIsRead)
{
    preferences().remove(VaultManager::activeVaultKey);
    preferences().setValue(
        BookmarkKey::bookmark(QStringLiteral("google_drive_legacy"), QStringLiteral("/home/u/Old")), 1);
    EXPECT_EQ(names(Catalog::entries()), QStringList { QStringLiteral("Old") });
}

TEST(BackupAuditBookmarkCatalog, TheDeepestContainingRootNamesTheFile)
{
    const QList<Catalog::Entry> roots
        = { entry("Docs", "/Users/u/Docs"), entry("Docs2", "/Users/u/Docs2"), entry("u", "/Users/u") };
    struct Case {
        const char* fallback;
        std::optional<QString> mapped;
        const char* expected;
    };
    const std::vector<Case> cases = {
        { "a.txt", QStringLiteral("/Users/u/Docs2/a.txt"), "Docs2" },
        { "a.txt", QStringLiteral("/Users/u/Docs/sub/a.txt"), "Docs" },
        { "a.txt", QStringLiteral("/Users/u/Music/a.txt"), "u" },
        { "a.txt", QStringLiteral("/Users/u/x/../Docs/a.txt"), "Docs" },
        { "a.txt", std::nullopt, "Backup" },
        { "/Users/u/Docs/a.txt", std::nullopt, "Docs" },
        { "a.txt", QStringLiteral("/elsewhere/a.txt"), "Backup" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(
            Catalog::bookmarkName(QString::fromLatin1(c.fallback), c.mapped, roots), QString::fromLatin1(c.expected));
    }
    EXPECT_FALSE(Catalog::isPath(QStringLiteral("/a/Docs2/x"), QStringLiteral("/a/Docs")));
    EXPECT_TRUE(Catalog::isPath(QStringLiteral("/a/Docs"), QStringLiteral("/a/Docs")));
}

TEST(BackupAuditBookmarkCatalog, RelativePathsInsideTheirRoot)
{
    const QList<Catalog::Entry> roots = { entry("Docs", "/Users/u/Docs") };
    struct Case {
        const char* path;
        const char* bookmark;
        QList<Catalog::Entry> entries;
        const char* expected;
    };
    const std::vector<Case> cases = {
        { "/Users/u/Docs/sub/f.txt", "Docs", roots, "sub/f.txt" },
        { "/Users/u/Docs", "Docs", roots, "Docs" },
        { "/tmp/f.txt", "Docs", roots, "f.txt" },
        { "/Users/u/Docs/sub/f.txt", "Other", roots, "/Users/u/Docs/sub/f.txt" },
        { "/Users/u/Docs/sub/f.txt", "Backup", { entry("Backup", "") }, "/Users/u/Docs/sub/f.txt" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Catalog::relativePath(QString::fromLatin1(c.path), QString::fromLatin1(c.bookmark), c.entries),
            QString::fromLatin1(c.expected));
    }
}
