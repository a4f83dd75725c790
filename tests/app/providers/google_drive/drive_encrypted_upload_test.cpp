// Encrypted uploads, whose chunks go out while the encrypted copy is still being written: what Drive holds decrypts
// to the file however often chunks had to go again, and an upload killed part way is never continued with the bytes
// of another copy.

#include "drive_upload_test_support.h"

#include "app/encryption/crypto_service.h"
#include "app/encryption/symmetric_key.h"
#include "app/encryption/whole_file_work.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/google_drive/drive_resumable_uploader.h"
#include "app/providers/google_drive/drive_upload_error.h"
#include "app/providers/google_drive/drive_upload_manager.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "core/platform/container_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

namespace tarnwick::test {
namespace {

constexpr qint64 chunk = 262144;
constexpr qint64 fileSize = 5 * chunk + 12345;

// What an encrypted file holds once opened with the key EncryptionOn keeps; empty when it does not open.
QByteArray decrypted(const QByteArray& stored)
{
    if (!stored.startsWith(QByteArray("TRNWK\x01", 6)))
        return {};
    try {
        return CryptoService().open(QByteArrayView(stored).sliced(6), SymmetricKey(QByteArray(32, 'k')));
    } catch (const std::exception&) {
        return {};
    }
}

// First child: with encryption on, uploads until a third of the encrypted copy is acknowledged and the upload state
// is on disk, then dies without any clean-up.
TARNWICK_CHILD_PROCESS(uploadEncryptedThirdThenDie)
{
    EncryptionOn encryption;
    return uploadAThirdThenDie(args, chunk);
}

// Second child: a new launch with encryption on reconciles and resumes what was interrupted, then a backup uploads
// the file; the id Drive gave it goes to the file named last. Exit 0 when the backup's upload finished and left no
// state behind.
TARNWICK_CHILD_PROCESS(reconcileThenBackUpEncrypted)
{
    EncryptionOn encryption;
    DriveUploadManager::Options options;
    options.previewing = true;
    options.monitorSession = [](const std::shared_ptr<UploadSession>&) {};
    DriveUploadManager manager(options);
    runTask(manager.reconcilePersistedUploads());
    runTask(manager.resumeReconciledUploadsAsync(std::make_shared<FixedTokenProvider>(QStringList { args.at(2) })));
    if (FileMappingStore::shared().mapping(args.at(0)))
        return 4;
    const QString id = runTask(DriveResumableUploader::uploadFile(childUploadRequest(args, chunk)));
    writeFile(args.at(3), id.toUtf8());
    return ResumableUploadStateStore::shared().state(args.at(0)) ? 5 : 0;
}

// Third child: with encryption on, starts uploading a file and quits the application as the Quit command does once
// the first chunk is acknowledged. Exit 0 when the application object went away and the upload had not finished.
TARNWICK_CHILD_PROCESS(quitMidEncryptedUpload)
{
    EncryptionOn encryption;
    WholeFileWork::stopWhenApplicationQuits();
    DriveUploadRequest request = childUploadRequest(args, chunk);
    bool finished = false;
    request.progress = [](const ProgressEvent& event) {
        if (std::holds_alternative<ProgressEvent::FileProgress>(event.value))
            QCoreApplication::quit();
    };
    const auto uploading = [](DriveUploadRequest call, bool* done) -> QCoro::Task<void> {
        try {
            co_await DriveResumableUploader::uploadFile(std::move(call));
            *done = true;
        } catch (...) {
        }
    };
    auto task = uploading(std::move(request), &finished);
    QCoreApplication::exec();
    return finished ? 3 : 0;
}

class DriveEncryptedUploadTest : public DriveUploadTest {
public:
    int encryptedCopies() const
    {
        return static_cast<int>(
            QDir(ContainerPaths::privateTempDirectory()).entryList({ QStringLiteral("*.enc") }, QDir::Files).size());
    }
};

TEST_F(DriveEncryptedUploadTest, ChunksThatGoAgainStillMakeOneCopyThatDecryptsToTheFile)
{
    EncryptionOn encryption;
    FixedRandomSource random({ 0.5 });
    struct Row {
        const char* name;
        QJsonObject fault;
    };
    const std::vector<Row> rows {
        { "no fault", {} },
        { "a 308 whose Range is short of what was sent",
            { { QStringLiteral("kind"), QStringLiteral("shortRange") }, { QStringLiteral("shortBy"), chunk },
                { QStringLiteral("count"), 1 } } },
        { "connection reset in the middle of a chunk",
            { { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("afterBytes"), 100000 },
                { QStringLiteral("count"), 2 } } },
        { "503 twice",
            { { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), 503 },
                { QStringLiteral("count"), 2 } } },
    };
    const int copiesBefore = encryptedCopies();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestThreadSleeper sleeper;
        freshCloud();
        const quint64 seed = qHash(QByteArray(row.name));
        const QString path = localFile(QStringLiteral("secret.bin"), fileSize, seed);
        if (!row.fault.isEmpty())
            faultOnChunks(row.fault);
        const QString id = upload(requestFor(path));
        const QByteArray stored = contentOf(id);
        EXPECT_EQ(stored.size(), fileSize + 34);
        EXPECT_EQ(decrypted(stored), patternBytes(fileSize, seed));
        EXPECT_EQ(sessions().size(), 1);
    }
    EXPECT_EQ(encryptedCopies(), copiesBefore) << "an encrypted copy was left behind";
}

TEST_F(DriveEncryptedUploadTest, AnUploadKilledPartWayIsSentAgainAsANewCopyThatDecryptsToTheFile)
{
    QTemporaryDir container;
    const QByteArray previous = qgetenv("TARNWICK_GROUP_CONTAINER");
    qputenv("TARNWICK_GROUP_CONTAINER", container.path().toLocal8Bit());
    const QString path = localFile(QStringLiteral("killed.bin"), fileSize, 7);
    const QString idFile = container.filePath(QStringLiteral("file-id"));
    const int copiesBefore = encryptedCopies();
    const int first = runChild(QStringLiteral("uploadEncryptedThirdThenDie"), { path, parentID, token });
    const QJsonArray interrupted = sessions();
    const int second = runChild(QStringLiteral("reconcileThenBackUpEncrypted"), { path, parentID, token, idFile });
    qputenv("TARNWICK_GROUP_CONTAINER", previous);

    EXPECT_EQ(first, 0) << "the first process did not stop at a third";
    EXPECT_EQ(second, 0) << "the second process did not upload the file, or kept its state";
    ASSERT_EQ(interrupted.size(), 1);
    const QJsonObject killed = interrupted.first().toObject();
    EXPECT_GE(killed.value(QStringLiteral("received")).toInteger(), (fileSize + 34) / 3);
    EXPECT_FALSE(killed.value(QStringLiteral("completed")).toBool());

    // The killed session held bytes under the first copy's nonce: it is never continued, its bytes never mixed.
    const QJsonArray after = sessions();
    ASSERT_EQ(after.size(), 2) << "the interrupted session was continued, or more than one new one opened";
    QJsonObject finished;
    for (const QJsonValue& session : after) {
        if (session.toObject().value(QStringLiteral("completed")).toBool())
            finished = session.toObject();
    }
    const QString id = QString::fromUtf8(readFile(idFile));
    EXPECT_EQ(finished.value(QStringLiteral("fileId")).toString(), id);
    EXPECT_EQ(decrypted(contentOf(id)), patternBytes(fileSize, 7));
    EXPECT_EQ(encryptedCopies(), copiesBefore) << "the killed upload left its encrypted copy behind";
}

TEST_F(DriveEncryptedUploadTest, QuittingMidUploadEndsTheProcessAndLeavesNoCopy)
{
    // Large enough that encrypting the whole file would outlast the quit by far.
    constexpr qint64 large = 48 * 1024 * 1024;
    const QString path = localFile(QStringLiteral("large.bin"), large, 11);
    faultOnChunks({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), 200 },
        { QStringLiteral("count"), -1 } });
    const int copiesBefore = encryptedCopies();
    EXPECT_EQ(runChild(QStringLiteral("quitMidEncryptedUpload"), { path, parentID, token }, 60000), 0);
    EXPECT_EQ(encryptedCopies(), copiesBefore) << "the quit left an encrypted copy behind";
    for (const QJsonValue& session : sessions())
        EXPECT_FALSE(session.toObject().value(QStringLiteral("completed")).toBool()) << "the quit came too late";
}

// The copy keeps only what Drive has not acknowledged: a Drive that forgets acknowledged bytes ends the upload with an
// error (a later upload starts afresh), never with other bytes in their place.
TEST_F(DriveEncryptedUploadTest, ADriveThatForgetsAcknowledgedBytesEndsTheUploadWithoutMixingBytes)
{
    EncryptionOn encryption;
    const QString path = localFile(QStringLiteral("forgotten.bin"), fileSize, 3);
    DriveUploadRequest request = requestFor(path);
    bool faulted = false;
    request.progress = [&](const ProgressEvent& event) {
        const auto* progress = std::get_if<ProgressEvent::FileProgress>(&event.value);
        if (faulted || !progress || progress->fraction < 0.5)
            return;
        faulted = true;
        faultOnChunks({ { QStringLiteral("kind"), QStringLiteral("shortRange") },
            { QStringLiteral("shortBy"), 3 * chunk }, { QStringLiteral("count"), 1 } });
    };
    try {
        upload(std::move(request));
        FAIL() << "the upload went on past bytes the copy no longer holds";
    } catch (const DriveUploadError& error) {
        EXPECT_EQ(error.errorCase(), DriveUploadError::Case::unexpectedResponse);
    }
    ASSERT_EQ(sessions().size(), 1);
    EXPECT_FALSE(sessions().first().toObject().value(QStringLiteral("completed")).toBool());
    EXPECT_EQ(decrypted(contentOf(upload(requestFor(path)))), patternBytes(fileSize, 3));
}

// The encrypted copy is written beside its upload, not before it: with a shared pool of one thread, the first chunk
// is acknowledged before the writer has read the end of the file (a change made to the end then still goes up).
TEST_F(DriveEncryptedUploadTest, WithOneSharedThreadTheFirstChunkGoesOutBeforeTheCopyIsComplete)
{
    EncryptionOn encryption;
    QThreadPool& shared = *QThreadPool::globalInstance();
    const int threads = shared.maxThreadCount();
    shared.setMaxThreadCount(1);
    constexpr qint64 size = 8 * 1024 * 1024;
    const QString path = localFile(QStringLiteral("changing.bin"), size, 5);
    const QByteArray newEnd(4096, 'z');
    DriveUploadRequest request = requestFor(path);
    bool changed = false;
    request.progress = [&](const ProgressEvent& event) {
        if (changed || !std::holds_alternative<ProgressEvent::FileProgress>(event.value))
            return;
        changed = true;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(size - newEnd.size());
        file.write(newEnd);
    };
    const QString id = upload(std::move(request));
    shared.setMaxThreadCount(threads);
    const QByteArray content = decrypted(contentOf(id));
    ASSERT_EQ(content.size(), size);
    EXPECT_TRUE(content.endsWith(newEnd)) << "the whole file was encrypted before the first chunk went out";
}

} // namespace
} // namespace tarnwick::test
