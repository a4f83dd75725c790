// The encrypted copy an upload reads while it is written: the same format as a finished copy, waits that end only
// once their bytes are on disk, bytes that never change once announced, failures and cancellation.

#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/growing_encrypted_copy.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_error.h"
#include "app/encryption/keychain_service.h"
#include "app/encryption/temp_file_encryptor.h"

#include "core/file_system_error.h"
#include "core/storage/storage_error.h"

#include "tests/app/encryption/encryption_test_fixture.h"
#include "tests/app/encryption/one_shot_gcm.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick;
using test::patterned;
using test::runTask;
using test::writeFile;

namespace {

const QString serviceName = QStringLiteral("com.quorvane.Tarnwick.encryption");
const QByteArray masterKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
constexpr qint64 block = EncryptedFileFormat::streamChunkSize;
constexpr qint64 head = EncryptedFileFormat::headerSize + 12;

QCoro::Task<void> noteWhenWritten(GrowingEncryptedCopy* copy, qint64 end, bool* reached, std::exception_ptr* failure,
    CancellationToken cancellation = {})
{
    try {
        co_await copy->waitUntilWritten(end, cancellation);
        *reached = true;
    } catch (...) {
        *failure = std::current_exception();
    }
}

// Runs the event loop for a while, or until `done` holds.
bool processEventsUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// A source whose bytes arrive only when the test sends them: the read end of a pipe.
class PipeSource {
public:
    PipeSource() { EXPECT_EQ(::pipe2(m_fds, O_CLOEXEC), 0); }
    ~PipeSource()
    {
        closeWriting();
        ::close(m_fds[0]);
    }
    int readEnd() const { return m_fds[0]; }
    // Sends `bytes` from a thread of its own (the pipe holds far less than a block) and waits until they went in.
    void send(const QByteArray& bytes)
    {
        std::thread writer([this, bytes] {
            qsizetype done = 0;
            while (done < bytes.size()) {
                const ssize_t put
                    = ::write(m_fds[1], bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
                if (put <= 0)
                    return;
                done += put;
            }
        });
        writer.join();
    }
    void closeWriting()
    {
        if (m_fds[1] >= 0)
            ::close(m_fds[1]);
        m_fds[1] = -1;
    }

private:
    int m_fds[2] = { -1, -1 };
};

class GrowingEncryptedCopyTest : public test::EncryptionTest {
protected:
    GrowingEncryptedCopyTest()
    {
        keychainStore.save(serviceName, QStringLiteral("master_key.google_drive"), masterKey);
    }

    // A file of `contents`, open for reading.
    int openSource(const QByteArray& contents)
    {
        const QString path = env.path(QStringLiteral("files/source.bin"));
        writeFile(path, contents);
        m_source.setFileName(path);
        EXPECT_TRUE(m_source.open(QIODevice::ReadOnly));
        return m_source.handle();
    }

    QByteArray plaintextOf(const QByteArray& copy)
    {
        return test::oneShotOpen(masterKey, copy.mid(EncryptedFileFormat::headerSize, 12), copy.mid(head))
            .value_or(QByteArray("<the tag did not verify>"));
    }

    KeychainService keychain { serviceName };
    KeyLifecycleManager keys { keychain };
    TempFileEncryptor encryptor { keys };

private:
    QFile m_source;
};

} // namespace

TEST_F(GrowingEncryptedCopyTest, TheFinishedCopyIsHeaderThenOneSealedBoxAndItsSizeIsKnownFromTheStart)
{
    for (const qint64 size : { qint64(0), qint64(1), 3 * block + 17 }) {
        SCOPED_TRACE(size);
        const QByteArray plaintext = patterned(size);
        const auto copy = encryptor.startEncryptedCopy(openSource(plaintext), QStringLiteral("source.bin"), size);
        EXPECT_EQ(copy->size(), size + 34);
        runTask(copy->waitUntilWritten(copy->size()));
        EXPECT_EQ(copy->written(), copy->size());
        const QByteArray written = copy->read(0, copy->size());
        ASSERT_EQ(written.size(), size + 34);
        EXPECT_EQ(written.left(6), QByteArray("TRNWK\x01"));
        EXPECT_EQ(plaintextOf(written), plaintext);
        EXPECT_EQ(privateTempEntries(), QStringList()) << "the copy went to disk";
    }
}

TEST_F(GrowingEncryptedCopyTest, AWaitEndsOnlyOnceItsBytesAreWrittenAndWrittenBytesNeverChange)
{
    const QByteArray plaintext = patterned(3 * block + 5);
    PipeSource source;
    const auto copy = encryptor.startEncryptedCopy(source.readEnd(), QStringLiteral("pipe"), plaintext.size());
    runTask(copy->waitUntilWritten(head));

    bool reached = false;
    std::exception_ptr failure;
    auto waiting = noteWhenWritten(copy.get(), head + block, &reached, &failure);
    EXPECT_FALSE(processEventsUntil([&] { return reached; }, 200)) << "the wait ended before its bytes were there";
    EXPECT_EQ(copy->written(), head);

    source.send(plaintext.left(block));
    EXPECT_TRUE(processEventsUntil([&] { return reached || failure; }, 5000));
    EXPECT_FALSE(failure);
    ASSERT_GE(copy->written(), head + block);
    const QByteArray early = copy->read(0, head + block);
    ASSERT_EQ(early.size(), head + block) << "fewer bytes readable than announced";

    // All but the last bytes: a reader of the whole copy still waits.
    source.send(plaintext.mid(block, 2 * block));
    bool wholeReached = false;
    auto waitingForAll = noteWhenWritten(copy.get(), copy->size(), &wholeReached, &failure);
    EXPECT_FALSE(processEventsUntil([&] { return wholeReached; }, 100));
    source.send(plaintext.mid(3 * block));
    EXPECT_TRUE(processEventsUntil([&] { return wholeReached || failure; }, 5000));
    EXPECT_FALSE(failure);

    const QByteArray finished = copy->read(0, copy->size());
    EXPECT_EQ(finished.left(early.size()), early) << "bytes a reader already had changed";
    EXPECT_EQ(plaintextOf(finished), plaintext);
}

TEST_F(GrowingEncryptedCopyTest, ASourceThatEndsEarlyFailsTheWaitAndNothingIsLeftBehind)
{
    {
        const auto copy = encryptor.startEncryptedCopy(openSource(patterned(1000)), QStringLiteral("short.bin"), 5000);
        try {
            runTask(copy->waitUntilWritten(copy->size()));
            FAIL() << "a copy of bytes the source does not have was announced";
        } catch (const FileSystemError& error) {
            EXPECT_TRUE(error.description().contains(QStringLiteral("ended after 1000 of its 5000 bytes")))
                << error.description().toStdString();
        }
        // Bytes written before the failure stay readable; bytes after it never come.
        EXPECT_LT(copy->written(), copy->size());
        EXPECT_THROW(runTask(copy->waitUntilWritten(copy->size())), FileSystemError);
    }
    EXPECT_EQ(privateTempEntries(), QStringList());
}

TEST_F(GrowingEncryptedCopyTest, ACancelledWaitEndsAsCancelledAndTheCopyGoesAwayWithoutWaitingForItsWriter)
{
    PipeSource source;
    {
        const auto copy = encryptor.startEncryptedCopy(source.readEnd(), QStringLiteral("pipe"), 2 * block);
        const CancellationToken cancellation;
        bool reached = false;
        std::exception_ptr failure;
        auto waiting = noteWhenWritten(copy.get(), copy->size(), &reached, &failure, cancellation);
        EXPECT_FALSE(processEventsUntil([&] { return reached || failure; }, 100));
        cancellation.cancel();
        ASSERT_TRUE(processEventsUntil([&] { return reached || failure; }, 5000));
        EXPECT_FALSE(reached);
        try {
            std::rethrow_exception(failure);
        } catch (const StorageError& error) {
            EXPECT_EQ(error.errorCase(), StorageError::Case::cancelled);
        } catch (...) {
            ADD_FAILURE() << "not the cancelled error";
        }
        // The writer is still waiting for its first block: the copy goes without waiting for it.
    }
    EXPECT_EQ(privateTempEntries(), QStringList());
    // Ending the source lets the writer find out that it has to stop.
    source.closeWriting();
}

TEST_F(GrowingEncryptedCopyTest, WithoutAKeyNothingIsWritten)
{
    keychainStore.deleteAll(serviceName);
    try {
        encryptor.startEncryptedCopy(openSource("content"), QStringLiteral("source.bin"), 7);
        FAIL() << "a copy started without a key";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.errorCase(), KeychainError::Case::notFound);
    }
    EXPECT_EQ(privateTempEntries(), QStringList());
}

TEST_F(GrowingEncryptedCopyTest, TheWriterStaysALittleAheadOfTheReaderAndReleasedBytesAreGone)
{
    constexpr qint64 lookahead = GrowingEncryptedCopy::lookahead;
    const QByteArray plaintext = patterned(12 * block + 3);
    const auto copy
        = encryptor.startEncryptedCopy(openSource(plaintext), QStringLiteral("source.bin"), plaintext.size());
    processEventsUntil([] { return false; }, 200);
    EXPECT_LE(copy->written(), lookahead + block) << "the writer ran ahead while nobody asked";

    runTask(copy->waitUntilWritten(5 * block));
    EXPECT_LE(copy->written(), 5 * block + lookahead + block);
    const QByteArray front = copy->read(0, 3 * block);
    copy->release(3 * block);
    EXPECT_EQ(copy->released(), 3 * block);
    EXPECT_THROW(copy->read(3 * block - 1, 10), std::out_of_range);

    runTask(copy->waitUntilWritten(copy->size()));
    const QByteArray rest = copy->read(3 * block, copy->size());
    EXPECT_EQ(plaintextOf(front + rest), plaintext);
}

// The writer of a whole copy never holds a thread of the pool that short tasks share: with a pool of one thread, a
// short task runs while the copy is still being written.
TEST_F(GrowingEncryptedCopyTest, AShortTaskOfTheSharedPoolRunsWhileTheCopyIsStillBeingWritten)
{
    QThreadPool& shared = *QThreadPool::globalInstance();
    const int threads = shared.maxThreadCount();
    shared.setMaxThreadCount(1);
    PipeSource source;
    {
        const auto copy = encryptor.startEncryptedCopy(source.readEnd(), QStringLiteral("pipe"), 3 * block);
        source.send(patterned(block));
        runTask(copy->waitUntilWritten(head + block));
        QFuture<int> shortTask = QtConcurrent::run([] { return 7; });
        EXPECT_TRUE(processEventsUntil([&] { return shortTask.isFinished(); }, 3000))
            << "a short task waited for the writer of a whole copy";
        EXPECT_LT(copy->written(), copy->size());
    }
    source.closeWriting();
    shared.setMaxThreadCount(threads);
    shared.waitForDone(5000);
}
