// The backup driver's directory walk over the real Dropbox driver against the fake cloud: the remote tree it builds,
// a second run that sends nothing, a changed file that goes up again, and two backed-up folders of one name.

#include "dropbox_test_support.h"

#include "app/engine/backup/default_backup_driver.h"
#include "app/engine/backup/remote_backup_folder.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_driver.h"
#include "tests/support/remote_tree_listing.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tarnwick::test {
namespace {

const QStringList ignored { QStringLiteral("node_modules") };

class DropboxBackupWalk : public DropboxCloudTest {
public:
    DropboxBackupWalk()
    {
        const auto [access, refresh] = issueTokens();
        runTask(authProvider->applyToken(access, QStringLiteral("dbid:ada"), refresh, std::nullopt));
        tokens = runTask(authProvider->tokenProvider());
        root = runTask(backupDriver.ensureRootFolder());
    }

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
        return requests(QStringLiteral("dropbox.files.upload"))
            + requests(QStringLiteral("dropbox.files.upload_session.start"));
    }

    QStringList remoteListing()
    {
        const QJsonObject all = tree();
        for (const QJsonValue& child : all.value(QStringLiteral("children")).toArray())
            if (child.toObject().value(QStringLiteral("name")).toString() == QStringLiteral(".tarnwick"))
                return remoteTreeListing(child.toObject());
        return {};
    }

    std::shared_ptr<DropboxAuthProvider> authProvider = makeAuthProvider();
    std::shared_ptr<DropboxDriver> driver = std::make_shared<DropboxDriver>(authProvider);
    DefaultBackupDriver backupDriver { driver };
    std::shared_ptr<TokenProvider> tokens;
    QString root;
    QTemporaryDir temp;
    QDir local { temp.path() };
};

TEST_F(DropboxBackupWalk, BacksUpTheTreeOnceAndAChangedFileAgain)
{
    const qint64 large = 5 * mebibyte; // above the walk's and the uploader's 4 MiB limit: a chunked session
    write(QStringLiteral("Documents/a.txt"), "alpha");
    write(QStringLiteral("Documents/large.bin"), patternBytes(large));
    write(QStringLiteral("Documents/sub/inner.txt"), "inner text");
    write(QStringLiteral("Documents/node_modules/pkg.js"), "ignored");
    const QString folder = local.filePath(QStringLiteral("Documents"));

    auto first = std::make_shared<UploadSessionState>();
    backUp(folder, first);
    EXPECT_TRUE(first->failures().empty());
    EXPECT_EQ(first->success(), 3);
    EXPECT_EQ(requests(QStringLiteral("dropbox.files.upload_session.start")), 1);
    const QStringList expected { QStringLiteral("Documents/"), QStringLiteral("Documents/a.txt 5 x1"),
        QStringLiteral("Documents/large.bin %1 x1").arg(large), QStringLiteral("Documents/sub/"),
        QStringLiteral("Documents/sub/inner.txt 10 x1") };
    EXPECT_EQ(remoteListing(), expected);
    EXPECT_EQ(storedContent(QStringLiteral("/.tarnwick/Documents/large.bin")), patternBytes(large));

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
    EXPECT_EQ(third->unchanged(), 2);
    EXPECT_TRUE(third->failures().empty());
    EXPECT_EQ(storedContent(QStringLiteral("/.tarnwick/Documents/a.txt")), QByteArray("alpha, revised"));
    EXPECT_TRUE(remoteListing().contains(QStringLiteral("Documents/a.txt 14 x2")));
}

TEST_F(DropboxBackupWalk, TwoFoldersOfOneNameKeepTwoRemoteFolders)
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
