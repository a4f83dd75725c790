// The backup driver's directory walk over the real Box driver against the fake cloud: the remote tree it builds,
// a second run that sends nothing, a changed file that goes up as a new version, and two backed-up folders of one
// name.

#include "box_test_support.h"

#include "app/providers/box/box_driver.h"
#include "app/services/preferences/box_upload_settings.h"
#include "tests/support/backup_walk_rig.h"
#include "tests/support/remote_tree_listing.h"

#include <algorithm>

namespace tarnwick::test {
namespace {

constexpr qint64 mebibyte = 1024 * 1024;

class BoxBackupWalk : public BoxCloudTest {
protected:
    BoxBackupWalk()
    {
        // The lowest limit there is, so a file of a little more goes through an upload session.
        BoxUploadSettings::setLargeFileThresholdMB(20);
    }

    ~BoxBackupWalk() override { BoxUploadSettings::setLargeFileThresholdMB(50); }

    int uploads() const
    {
        return requests(QStringLiteral("box.upload.file")) + requests(QStringLiteral("box.upload.version"))
            + requests(QStringLiteral("box.sessions.create")) + requests(QStringLiteral("box.sessions.createVersion"));
    }

    QStringList remoteListing() { return remoteTreeListing(tree(rig.root())); }

    // The id of the file at `path` below the backup root.
    QString remoteFileID(const QString& path)
    {
        QJsonObject item = tree(rig.root());
        for (const QString& name : path.split(u'/')) {
            const QJsonArray children = item.value(QStringLiteral("children")).toArray();
            const auto found = std::find_if(children.begin(), children.end(), [&](const QJsonValue& child) {
                return child.toObject().value(QStringLiteral("name")).toString() == name;
            });
            if (found == children.end())
                return {};
            item = found->toObject();
        }
        return item.value(QStringLiteral("id")).toString();
    }

    BackupWalkRig::Cloud rigCloud()
    {
        return { [this] { return uploads(); },
            [this](const QString& path) { return storedContent(remoteFileID(path)); } };
    }

    BackupWalkRig rig { std::make_shared<BoxDriver>(signedInProvider()) };
};

TEST_F(BoxBackupWalk, BacksUpTheTreeOnceAndAChangedFileAgain)
{
    const qint64 large = 21 * mebibyte;
    rig.write(QStringLiteral("Documents/a.txt"), "alpha");
    rig.write(QStringLiteral("Documents/large.bin"), patternBytes(large));
    rig.write(QStringLiteral("Documents/sub/inner.txt"), "inner text");
    rig.write(QStringLiteral("Documents/node_modules/pkg.js"), "ignored");
    const QString folder = QStringLiteral("Documents");

    auto first = std::make_shared<UploadSessionState>();
    rig.backUp(folder, first);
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
    rig.backUp(folder, second);
    EXPECT_EQ(uploads(), sent);
    EXPECT_EQ(second->unchanged(), 3);
    EXPECT_TRUE(second->failures().empty());
    EXPECT_EQ(remoteListing(), expected);

    rig.change(QStringLiteral("Documents/a.txt"), "alpha, revised");
    auto third = std::make_shared<UploadSessionState>();
    rig.backUp(folder, third);
    EXPECT_EQ(uploads(), sent + 1);
    EXPECT_EQ(requests(QStringLiteral("box.upload.version")), 1);
    EXPECT_EQ(third->unchanged(), 2);
    EXPECT_TRUE(third->failures().empty());
    EXPECT_EQ(storedContent(remoteFileID(QStringLiteral("Documents/a.txt"))), QByteArray("alpha, revised"));
    EXPECT_TRUE(remoteListing().contains(QStringLiteral("Documents/a.txt 14 x2")));
}

TEST_F(BoxBackupWalk, AnUploadThatTimesOutIsCancelledBeforeTheFileCountsAsFailed)
{
    rig.backUpThroughAStalledUpload(cloud, QStringLiteral("POST"), QStringLiteral("/api/2.0/files/content"));
}

TEST_F(BoxBackupWalk, AFolderCreationOnADroppedConnectionIsTriedAgain)
{
    rig.backUpWhileFolderCreationsDropOnce(cloud, QStringLiteral("POST"), QStringLiteral("/2.0/folders"));
    EXPECT_EQ(remoteListing(), BackupWalkRig::folderCreationsDroppedOnceListing());
}

TEST_F(BoxBackupWalk, OfTwoNamesThatDifferOnlyInCaseOneGoesUpAndTheOtherFailsNamingIt)
{
    rig.backUpNamesThatDifferOnlyInCase(QStringLiteral("Box"));
    EXPECT_EQ(remoteListing(), BackupWalkRig::namesThatDifferOnlyInCaseListing());
}

TEST_F(BoxBackupWalk, AFileDatedTheEpochIsSentOnce)
{
    rig.backUpAFileDatedTheEpochTwice(rigCloud());
}

TEST_F(BoxBackupWalk, AFileSavedOverWhileItsUploadStartsIsRecordedAsTheVersionSent)
{
    // The check of the file's row asks for the file itself.
    const auto stall = [this] {
        return QJsonObject { { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 1500 },
            { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"),
                QString(QStringLiteral("/2.0/files/") + remoteFileID(QStringLiteral("Notes/notes.txt"))) } };
    };
    rig.saveOverAFileWhileItsUploadStarts(cloud, stall, 1, rigCloud());
}

TEST_F(BoxBackupWalk, TwoFoldersOfOneNameKeepTwoRemoteFolders)
{
    rig.backUpTwoFoldersOfOneName();
    EXPECT_EQ(remoteListing(), BackupWalkRig::twoFoldersOfOneNameListing());
}

TEST_F(BoxBackupWalk, TwoFoldersWhoseNamesDifferOnlyInCaseKeepTwoRemoteFolders)
{
    rig.backUpTwoFoldersOfOneName(QStringLiteral("Photos"), QStringLiteral("photos"));
    EXPECT_EQ(remoteListing(), BackupWalkRig::twoFoldersWhoseNamesDifferOnlyInCaseListing());
}

} // namespace
} // namespace tarnwick::test
