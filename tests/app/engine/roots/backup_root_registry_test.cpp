#include "app/engine/roots/backup_root_registry.h"
#include "tests/support/temp_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarnwick {
namespace {

ino_t inode(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

class BackupRootRegistryTest : public test::TempEnvironmentTest {
protected:
    QString file() const { return env.container() + QStringLiteral("/backupRoots.json"); }
    QJsonObject onDisk() const { return QJsonDocument::fromJson(test::readFile(file())).object(); }
    QStringList paths(BackupRootRegistry& registry)
    {
        QStringList all;
        registry.queue().sync([&] { all = registry.allRootPaths(); });
        all.sort();
        return all;
    }
};

TEST_F(BackupRootRegistryTest, TheFileSystemRootIsRefused)
{
    BackupRootRegistry registry(file());
    QFile::link(QStringLiteral("/"), env.path(QStringLiteral("to-root")));
    for (const QString& path :
        { QStringLiteral("/"), QStringLiteral("//"), QStringLiteral("/./"), QStringLiteral("/tmp/.."),
            QStringLiteral("/.nofollow"), QStringLiteral("/.nofollow/"), env.path(QStringLiteral("to-root")) }) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(registry.registerPath(path), QStringLiteral("INVALID_ROOT"));
    }
    EXPECT_FALSE(QFile::exists(file()));
    EXPECT_NE(registry.registerPath(QStringLiteral("/srv")), QStringLiteral("INVALID_ROOT"));
}

TEST_F(BackupRootRegistryTest, OneCanonicalEntryPerFolder)
{
    BackupRootRegistry registry(file());
    // Canonical forms are cached by the text given, so each run names its own folder.
    const QString name = QFileInfo(env.root()).fileName();
    const QString id = registry.registerPath(QStringLiteral("~/") + name + QStringLiteral("/Documents/"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(id).hasMatch()) << id.toStdString();
    const ino_t written = inode(file());
    const QString documents = env.home() + u'/' + name + QStringLiteral("/Documents");
    EXPECT_EQ(registry.registerPath(documents), id);
    EXPECT_EQ(registry.registerPath(env.home() + u'/' + name + QStringLiteral("/./Music/../Documents//")), id);
    EXPECT_EQ(inode(file()), written) << "each write replaces the file, so an unchanged inode means no write";
    EXPECT_EQ(onDisk(), (QJsonObject { { documents, id } }));
    EXPECT_EQ(paths(registry), QStringList { documents });

    BackupRootRegistry reloaded(file());
    EXPECT_EQ(reloaded.registerPath(documents), id);
}

TEST_F(BackupRootRegistryTest, UnregisteringAlwaysRewritesTheFile)
{
    BackupRootRegistry registry(file());
    registry.registerPath(QStringLiteral("/srv/a"));
    registry.registerPath(QStringLiteral("/srv/b"));
    registry.unregisterPath(QStringLiteral("/srv/a/"));
    EXPECT_EQ(paths(registry), QStringList { QStringLiteral("/srv/b") });
    QFile::remove(file());
    registry.unregisterPath(QStringLiteral("/never/registered"));
    EXPECT_EQ(onDisk().keys(), QStringList { QStringLiteral("/srv/b") });
}

TEST_F(BackupRootRegistryTest, ADamagedFileStartsEmptyAndIsReplaced)
{
    for (const QByteArray& damaged : { QByteArray("{not json"), QByteArray(R"({"/srv/a": 5})"), QByteArray("[]") }) {
        SCOPED_TRACE(damaged.toStdString());
        test::writeFile(file(), damaged);
        BackupRootRegistry registry(file());
        EXPECT_TRUE(paths(registry).isEmpty());
        const QString id = registry.registerPath(QStringLiteral("/srv/new"));
        EXPECT_EQ(onDisk(), (QJsonObject { { QStringLiteral("/srv/new"), id } }));
    }
}

TEST_F(BackupRootRegistryTest, LivesInTheContainer)
{
    EXPECT_EQ(BackupRootRegistry::defaultFileURL(), file());
}

} // namespace
} // namespace tarnwick
