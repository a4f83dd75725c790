// The backup driver's directory walk over the real Dropbox driver against the fake cloud: the remote tree it builds,
// a second run that sends nothing, a changed file that goes up again, and two backed-up folders of one name.

#include "dropbox_test_support.h"

#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_driver.h"
#include "tests/support/backup_walk_rig.h"
#include "tests/support/remote_tree_listing.h"

namespace tarnwick::test {
namespace {

// Signs in once with freshly issued tokens and hands a real DropboxDriver to the shared
// backup-walk rig. Each test then drives the rig and checks what reached the fake cloud.
class DropboxBackupWalk : public DropboxCloudTest {
public:
    // authProvider's member initializer has already run when this body starts, so the token can be
    // applied before the driver is built on it.
    DropboxBackupWalk()
    {
        const auto [access, refresh] = issueTokens();
        runTask(authProvider->applyToken(access, QStringLiteral("dbid:ada"), refresh, std::nullopt));
        rig = std::make_unique<BackupWalkRig>(std::make_shared<DropboxDriver>(authProvider));
    }

    // Adds single-request uploads to chunked upload-session starts, so a file counts once
    // whichever way it went up; the large file below accounts for one session start.
    int uploads() const
    {
        return requests(QStringLiteral("dropbox.files.upload"))
            + requests(QStringLiteral("dropbox.files.upload_session.start"));
    }

    // Lists only the subtree under the root's ".tarnwick" folder, and returns an empty list while
    // that folder does not exist.
    QStringList remoteListing()
    {
        for (const QJsonValue& child : tree().value(QStringLiteral("children")).toArray())
            if (child.toObject().value(QStringLiteral("name")).toString() == QStringLiteral(".tarnwick"))
                return remoteTreeListing(child.toObject());
        return {};
    }

    // Gives the rig an upload counter and a content reader whose paths are relative to
    // "/.tarnwick/".
    BackupWalkRig::Cloud rigCloud()
    {
        return { [this] { return uploads(); },
            [this](const QString& path) { return storedContent(QStringLiteral("/.tarnwick/") + path); } };
    }

    std::shared_ptr<DropboxAuthProvider> authProvider = makeAuthProvider();
    std::unique_ptr<BackupWalkRig> rig;
};

TEST_F(DropboxBackupWalk, BacksUpTheTreeOnceAndAChangedFileAgain)
{
    const qint64 large = 5 * mebibyte; // above the walk's and the uploader's 4 MiB limit: a chunked session
    rig->write(QStringLiteral("Documents/a.txt"), "alpha");
    rig->write(QStringLiteral("Documents/large.bin"), patternBytes(large));
    rig->write(QStringLiteral("Documents/sub/inner.txt"), "inner text");
    // Four files are written but node_modules is skipped, so three succeed and it is absent from
    // the listing.
    rig->write(QStringLiteral("Documents/node_modules/pkg.js"), "ignored");
    const QString folder = QStringLiteral("Documents");

    auto first = std::make_shared<UploadSessionState>();
    rig->backUp(folder, first);
    EXPECT_TRUE(first->failures().empty());
    EXPECT_EQ(first->success(), 3);
    EXPECT_EQ(requests(QStringLiteral("dropbox.files.upload_session.start")), 1);
    // Sizes come from the contents: "alpha" is 5 bytes and "inner text" is 10.
    const QStringList expected { QStringLiteral("Documents/"), QStringLiteral("Documents/a.txt 5 x1"),
        QStringLiteral("Documents/large.bin %1 x1").arg(large), QStringLiteral("Documents/sub/"),
        QStringLiteral("Documents/sub/inner.txt 10 x1") };
    EXPECT_EQ(remoteListing(), expected);
    EXPECT_EQ(storedContent(QStringLiteral("/.tarnwick/Documents/large.bin")), patternBytes(large));

    // A baseline, so the later runs are measured by how many uploads they add.
    const int sent = uploads();
    auto second = std::make_shared<UploadSessionState>();
    rig->backUp(folder, second);
    // Nothing has changed, so the second run sends nothing and counts all three files as
    // unchanged.
    EXPECT_EQ(uploads(), sent);
    EXPECT_EQ(second->unchanged(), 3);
    EXPECT_TRUE(second->failures().empty());
    EXPECT_EQ(remoteListing(), expected);

    rig->change(QStringLiteral("Documents/a.txt"), "alpha, revised");
    auto third = std::make_shared<UploadSessionState>();
    rig->backUp(folder, third);
    // Only a.txt goes up again, so one upload is added and the other two stay unchanged.
    EXPECT_EQ(uploads(), sent + 1);
    EXPECT_EQ(third->unchanged(), 2);
    EXPECT_TRUE(third->failures().empty());
    EXPECT_EQ(storedContent(QStringLiteral("/.tarnwick/Documents/a.txt")), QByteArray("alpha, revised"));
    // 14 is the length of "alpha, revised", and the entry's trailing count moves from x1 to x2.
    EXPECT_TRUE(remoteListing().contains(QStringLiteral("Documents/a.txt 14 x2")));
}

TEST_F(DropboxBackupWalk, AnUploadThatTimesOutIsCancelledBeforeTheFileCountsAsFailed)
{
    // The rig stalls single-file uploads on the fake cloud and checks that the upload is cancelled
    // before the file counts as failed.
    rig->backUpThroughAStalledUpload(cloud, QStringLiteral("POST"), QStringLiteral("/2/files/upload"));
}

TEST_F(DropboxBackupWalk, AFolderCreationOnADroppedConnectionIsTriedAgain)
{
    // Folder creations are dropped once, and the tree must still match the rig's expected listing.
    rig->backUpWhileFolderCreationsDropOnce(cloud, QStringLiteral("POST"), QStringLiteral("/2/files/create_folder_v2"));
    EXPECT_EQ(remoteListing(), BackupWalkRig::folderCreationsDroppedOnceListing());
}

TEST_F(DropboxBackupWalk, OfTwoNamesThatDifferOnlyInCaseOneGoesUpAndTheOtherFailsNamingIt)
{
    // "Dropbox" is the name the rig uses for this provider in the failure it expects.
    rig->backUpNamesThatDifferOnlyInCase(QStringLiteral("Dropbox"));
    EXPECT_EQ(remoteListing(), BackupWalkRig::namesThatDifferOnlyInCaseListing());
}

TEST_F(DropboxBackupWalk, AFileDatedTheEpochIsSentOnce)
{
    // The rig backs up a file dated the epoch twice and uses the counters from rigCloud to check
    // that it is sent only once.
    rig->backUpAFileDatedTheEpochTwice(rigCloud());
}

TEST_F(DropboxBackupWalk, AFileSavedOverWhileItsUploadStartsIsRecordedAsTheVersionSent)
{
    // The first metadata request checks the backed-up folder, the second the file's row.
    const auto stall = [] {
        // Each get_metadata request is held for 1500 ms, which gives the rig time to save over the
        // file while its upload begins.
        return QJsonObject { { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 1500 },
            { QStringLiteral("path"), QStringLiteral("/2/files/get_metadata") }, { QStringLiteral("count"), -1 } };
    };
    rig->saveOverAFileWhileItsUploadStarts(cloud, stall, 2, rigCloud());
}

TEST_F(DropboxBackupWalk, TwoFoldersOfOneNameKeepTwoRemoteFolders)
{
    // Two backed-up folders with the same name must keep separate remote folders, as the rig's
    // listing expects.
    rig->backUpTwoFoldersOfOneName();
    EXPECT_EQ(remoteListing(), BackupWalkRig::twoFoldersOfOneNameListing());
}

TEST_F(DropboxBackupWalk, TwoFoldersWhoseNamesDifferOnlyInCaseKeepTwoRemoteFolders)
{
    // The same holds for "Photos" and "photos", even though Dropbox treats such names as one.
    rig->backUpTwoFoldersOfOneName(QStringLiteral("Photos"), QStringLiteral("photos"));
    EXPECT_EQ(remoteListing(), BackupWalkRig::twoFoldersWhoseNamesDifferOnlyInCaseListing());
}

} // namespace
} // namespace tarnwick::test
