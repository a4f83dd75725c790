// The backup driver's directory walk over the real Box driver against the fake cloud: the remote tree it builds,
// a second run that sends nothing, a changed file that goes up as a new version, and two backed-up folders of one
// name.

#include "box_test_support.h"

#include "app/engine/backup/default_backup_driver.h"
#include "app/engine/backup/remote_backup_folder.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/box/box_driver.h"
#include "app/services/preferences/box_upload_settings.h"
#include "tests/support/remote_tree_listing.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tarnwick::test {
namespace {

constexpr qint64 mebibyte = 1024 * 1024;
const QStringList ignored { QStringLiteral("node_modules") };

class BoxBackupWalk : public BoxCloudTest {
protected:
    BoxBackupWalk()
    {
        // The lowest limit there is, so a file of a little more goes through an upload session.
        BoxUploadSettings::setLargeFileThresholdMB(20);
        root = runTask(backupDriver.ensureRootFolder());
    }

    ~BoxBackupWalk() override { BoxUploadSettings::setLargeFileThresholdMB(50); }

    QString write(const QString& relative, const QByteArray& contents)
    {
        const QString path = local.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, contents);
        return path;
    }

    // Backs up `folder` as a headless run does; answers the remote folder it went to.
    QString backUp(const QString& folder, const std::shared_ptr<UploadSessionState>& state)
    {
        const QString folderID = runTask(RemoteBackupFolder::resolve(driver, folder, root, tokens));
        runTask(backupDriver.processDirectory(folder, folderID, folder, root, ignored, tokens, {}, state, folderID));
        FileMappingStore::shared().waitForBackgroundTasks();
        return folderID;
    }

    int uploads() const
    {
        return requests(QStringLiteral("box.upload.file")) + requests(QStringLiteral("box.upload.version"))
            + requests(QStringLiteral("box.sessions.create")) + requests(QStringLiteral("box.sessions.createVersion"));
    }

    QStringList remoteListing() { return remoteTreeListing(tree(root)); }

    // The id of the file at `path` below the backup root.
    QString remoteFileID(const QString& path)
    {
        QJsonObject folder = tree(root);
        for (const QString& name : path.split(u'/')) {
            const QJsonArray children = folder.value(QStringLiteral("children")).toArray();
            const auto found = std::find_if(children.begin(), children.end(), [&](const QJsonValue& child) {
                return child.toObject().value(QStringLiteral("name")).toString() == name;
            });
            if (found == children.end())
                return {};
            folder = found->toObject();
        }
        return folder.value(QStringLiteral("id")).toString();
    }

    std::shared_ptr<BoxAuthProvider> provider = signedInProvider();
    std::shared_ptr<BoxDriver> driver = std::make_shared<BoxDriver>(provider);
    DefaultBackupDriver backupDriver { driver };
    std::shared_ptr<TokenProvider> tokens = runTask(driver->tokenProvider());
    QString root;
    QTemporaryDir temp;
    QDir local { temp.path() };
};

TEST_F(BoxBackupWalk, BacksUpTheTreeOnceAndAChangedFileAgain)
{
    const qint64 large = 21 * mebibyte;
    write(QStringLiteral("Documents/a.txt"), "alpha");
    write(QStringLiteral("Documents/large.bin"), patternBytes(large));
    write(QStringLiteral("Documents/sub/inner.txt"), "inner text");
    write(QStringLiteral("Documents/node_modules/pkg.js"), "ignored");
    const QString folder = local.filePath(QStringLiteral("Documents"));

    auto first = std::make_shared<UploadSessionState>();
    backUp(folder, first);
    EXPECT_TRUE(first->failures().empty());
    EXPECT_EQ(first->success(), 3);
    EXPECT_EQ(requests(QStringLiteral("box.sessions.create")), 1);
    const QStringList expected { QStringLiteral("Documents/"), QStringLiteral("Documents/a.txt 5 x1"),
        QStringLiteral("Documents/large.bin %1 x1").arg(large), QStringLiteral("Documents/sub/"),
        QStringLiteral("Documents/sub/inner.txt 10 x1") };
    EXPECT_EQ(remoteListing(), expected);
    EXPECT_EQ(storedContent(remoteFileID(QStringLiteral("Documents/large.bin"))), patternBytes(large));

    const int sent = uploads();
    auto second = std::make_shared<UploadSessionState>();
    backUp(folder, second);
    EXPECT_EQ(uploads(), sent);
    EXPECT_EQ(second->unchanged(), 3);
    EXPECT_TRUE(second->failures().empty());
    EXPECT_EQ(remoteListing(), expected);

    const QString changed = write(QStringLiteral("Documents/a.txt"), "alpha, revised");
    {
        QFile file(changed);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime);
    }
    auto third = std::make_shared<UploadSessionState>();
    backUp(folder, third);
    EXPECT_EQ(uploads(), sent + 1);
    EXPECT_EQ(requests(QStringLiteral("box.upload.version")), 1);
    EXPECT_EQ(third->unchanged(), 2);
    EXPECT_TRUE(third->failures().empty());
    EXPECT_EQ(storedContent(remoteFileID(QStringLiteral("Documents/a.txt"))), QByteArray("alpha, revised"));
    EXPECT_TRUE(remoteListing().contains(QStringLiteral("Documents/a.txt 14 x2")));
}

TEST_F(BoxBackupWalk, TwoFoldersOfOneNameKeepTwoRemoteFolders)
{
    write(QStringLiteral("one/Photos/a.txt"), "first");
    write(QStringLiteral("two/Photos/a.txt"), "second!");
    auto state = std::make_shared<UploadSessionState>();
    const QString firstID = backUp(local.filePath(QStringLiteral("one/Photos")), state);
    const QString secondID = backUp(local.filePath(QStringLiteral("two/Photos")), state);
    EXPECT_NE(firstID, secondID);
    EXPECT_TRUE(state->failures().empty());
    const QStringList expected { QStringLiteral("Photos (2)/"), QStringLiteral("Photos (2)/a.txt 7 x1"),
        QStringLiteral("Photos/"), QStringLiteral("Photos/a.txt 5 x1") };
    EXPECT_EQ(remoteListing(), expected);
}

} // namespace
} // namespace tarnwick::test
