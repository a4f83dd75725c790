// An upload whose process is killed a third of the way through, and the next process that resumes it: the session
// goes on where the saved state says every block had arrived, or starts over when the file was edited meanwhile.

#include "dropbox_test_support.h"

#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/dropbox/dropbox_client.h"
#include "app/providers/dropbox/dropbox_resumable_uploader.h"
#include "core/error.h"
#include "tests/support/child_process.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QFile>
#include <QJsonArray>

#include <csignal>
#include <iostream>

namespace tarnwick::test {
namespace {

// args: local file, Dropbox path, token. Uploads with the driver's settings and kills itself, without any clean-up,
// once a third of the file is confirmed and the saved offset has passed the first block (blocks arrive side by side,
// so a third of the bytes can be confirmed while the first block is still on its way); the saved state is on disk
// by then, as its delayed write would have put it.
TARNWICK_CHILD_PROCESS(dropboxUploadUntilAThird)
{
    auto client = std::make_shared<DropboxClient>(args.value(2));
    const QString localPath = args.value(0);
    const auto progress = [localPath](double fraction) {
        if (fraction < 1.0 / 3.0)
            return;
        const std::optional<ResumableUploadStateStore::UploadState> saved
            = ResumableUploadStateStore::shared().state(localPath);
        if (!saved || saved->uploadedOffset < block)
            return;
        ResumableUploadStateStore::shared().flushNow();
        std::raise(SIGKILL);
    };
    try {
        runTask(DropboxResumableUploader::uploadFile(
            args.value(0), args.value(1), args.value(2), client, DropboxUploadConfig::driverDefault(), progress));
    } catch (...) {
        std::cerr << describeCurrentException().toStdString() << std::endl;
        return 2;
    }
    return 0;
}

// args: local file, Dropbox path, token. Uploads to the end.
TARNWICK_CHILD_PROCESS(dropboxUploadToTheEnd)
{
    auto client = std::make_shared<DropboxClient>(args.value(2));
    try {
        runTask(DropboxResumableUploader::uploadFile(
            args.value(0), args.value(1), args.value(2), client, DropboxUploadConfig::driverDefault(), {}));
    } catch (...) {
        std::cerr << describeCurrentException().toStdString() << std::endl;
        return 1;
    }
    ResumableUploadStateStore::shared().flushNow();
    return 0;
}

class DropboxUploadRestart : public DropboxCloudTest {
public:
    // The children get a container of their own: this process's state store never sees their file.
    TempEnvironment childEnvironment;

    std::optional<ResumableUploadStateStore::UploadState> savedState(const QString& path)
    {
        ResumableUploadStateStore store(false);
        return store.state(path);
    }

    QSet<qint64> heldBlocks(const QString& sessionId)
    {
        QSet<qint64> held;
        const QJsonObject session = cloud.control("GET", QStringLiteral("/dropbox/sessions/") + sessionId).json();
        for (const QJsonValue& index : session.value(QStringLiteral("blocks")).toArray())
            held.insert(index.toInteger());
        return held;
    }
};

TEST_F(DropboxUploadRestart, AKilledUploadResumesWithoutSendingAnArrivedBlockAgainUnlessTheFileWasEdited)
{
    for (const bool edited : { false, true }) {
        SCOPED_TRACE(edited ? "edited in between" : "unchanged");
        cloud.control("DELETE", QStringLiteral("/counters"));
        const qint64 blocks = 12;
        const qint64 size = blocks * block + 123;
        const QString path = childEnvironment.path(QStringLiteral("big.bin"));
        const QByteArray original = patternBytes(size, 11);
        writeFile(path, original);
        const QString dropboxPath
            = edited ? QStringLiteral("/.tarnwick/edited.bin") : QStringLiteral("/.tarnwick/big.bin");
        const QString token = issueToken();

        EXPECT_EQ(runChild(QStringLiteral("dropboxUploadUntilAThird"), { path, dropboxPath, token }), -1);
        const std::optional<ResumableUploadStateStore::UploadState> saved = savedState(path);
        ASSERT_TRUE(saved.has_value());
        ASSERT_TRUE(saved->sessionURLString.has_value());
        const qint64 savedBlocks = saved->uploadedOffset / block;
        EXPECT_EQ(saved->uploadedOffset % block, 0);
        EXPECT_GE(savedBlocks, 1);
        EXPECT_LT(savedBlocks, blocks);
        // The saved offset counts only blocks that reached Dropbox.
        const QSet<qint64> held = heldBlocks(*saved->sessionURLString);
        for (qint64 index = 0; index < savedBlocks; ++index)
            EXPECT_TRUE(held.contains(index)) << "block " << index;
        EXPECT_TRUE(storedContent(dropboxPath).isEmpty());

        QByteArray expected = original;
        if (edited) {
            expected = patternBytes(size, 12);
            writeFile(path, expected);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(
                file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(120), QFileDevice::FileModificationTime));
        }
        cloud.control("DELETE", QStringLiteral("/counters"));
        EXPECT_EQ(runChild(QStringLiteral("dropboxUploadToTheEnd"), { path, dropboxPath, token }), 0);
        EXPECT_EQ(storedContent(dropboxPath), expected);
        EXPECT_FALSE(savedState(path).has_value());
        const int appends = requests(QStringLiteral("dropbox.files.upload_session.append_v2"));
        if (edited) {
            EXPECT_EQ(requests(QStringLiteral("dropbox.files.upload_session.start")), 1);
            EXPECT_EQ(appends, blocks + 1);
        } else {
            EXPECT_EQ(requests(QStringLiteral("dropbox.files.upload_session.start")), 0);
            // The blocks after the saved offset and the tail, and nothing below the offset.
            EXPECT_EQ(appends, blocks - savedBlocks + 1);
        }
        EXPECT_EQ(requests(QStringLiteral("dropbox.files.upload_session.finish")), 1);
        QFile::remove(path);
    }
}

} // namespace
} // namespace tarnwick::test
