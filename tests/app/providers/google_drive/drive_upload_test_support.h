#pragma once

#include "app/providers/google_drive/drive_upload_request.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "core/sleeper.h"
#include "google_drive_test_support.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>

#include <chrono>
#include <memory>
#include <vector>

namespace tarnwick::test {

// Waits asked on the test's thread return at once and are recorded, so retry loops run without real time
// passing. Other threads (the upload state store's writer) wait for real: their waits are not the test's business.
// Installs itself as the shared sleeper while it lives.
class TestThreadSleeper final : public Sleeper {
public:
    TestThreadSleeper();
    ~TestThreadSleeper() override;
    TestThreadSleeper(const TestThreadSleeper&) = delete;
    TestThreadSleeper& operator=(const TestThreadSleeper&) = delete;

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
    QCoro::Task<void> sleepCancellable(std::chrono::milliseconds duration, CancellationToken cancellation) override;

    const std::vector<std::chrono::milliseconds>& sleeps() const { return m_sleeps; }
    // From now on a cancellable wait on the test's thread lasts until it is cancelled, however long it was asked to
    // be: it shows that something else than time ended it.
    void holdWaits() { m_hold = true; }

private:
    QThread* m_thread;
    bool m_hold = false;
    TimerSleeper m_real;
    std::vector<std::chrono::milliseconds> m_sleeps;
};

// Encryption switched on ("isEncryptionEnabled" and a master key for Google Drive in an in-memory keyring) while
// it lives; the keyring used before comes back afterwards.
class EncryptionOn {
public:
    EncryptionOn();
    ~EncryptionOn();
    EncryptionOn(const EncryptionOn&) = delete;
    EncryptionOn& operator=(const EncryptionOn&) = delete;

    // Puts the master key in place, or takes it away.
    void storeKey(bool stored);

    InMemoryKeychainStore keyring;

private:
    KeychainStore* m_previous;
};

// A shared preference for the life of the object.
class ScopedPreference {
public:
    ScopedPreference(const QString& key, const QVariant& value);
    ~ScopedPreference();
    ScopedPreference(const ScopedPreference&) = delete;
    ScopedPreference& operator=(const ScopedPreference&) = delete;

private:
    QString m_key;
    QVariant m_previous;
};

// The upload a child process makes of args (path, parent id, token), in chunks of `chunkSize`.
DriveUploadRequest childUploadRequest(const QStringList& args, qint64 chunkSize);
// The body of a child that uploads until a third of the file is acknowledged and its state is on disk, then dies
// without any clean-up, as a crashed or killed process would: exit 0 then, 2 when the state never showed, 3 when the
// upload ended first.
int uploadAThirdThenDie(const QStringList& args, qint64 chunkSize);

// Bytes that differ at every offset, so a chunk sent to the wrong place shows in the content.
QByteArray patternBytes(qint64 size, quint64 seed = 1);

// Drive uploads against the shared fake cloud: a folder for local files, a token, an upload session and the
// records of what the uploader reported.
class DriveUploadTest : public DriveCloudTest {
public:
    // Rows of table tests reach the fixture from outside its own methods.
    using DriveCloudTest::cloud;
    using DriveCloudTest::driveToken;
    using DriveCloudTest::requests;

    DriveUploadTest();
    ~DriveUploadTest() override;

    // A local file of `size` pattern bytes named `name`.
    QString localFile(const QString& name, qint64 size, quint64 seed = 1);
    // A request for `path` into a new folder of Ada's Drive, chunks of `chunkSize`.
    DriveUploadRequest requestFor(const QString& path, qint64 chunkSize = 262144);
    QString upload(DriveUploadRequest request);

    // The bytes Drive holds for a file, and its resource.
    QByteArray contentOf(const QString& fileID);
    // Every upload session the fake knows, in no particular order.
    QJsonArray sessions();
    // Starts over with an empty cloud: Ada's account, a new token and a new destination folder.
    void freshCloud();
    // Adds a fault on the resumable chunk route.
    int faultOnChunks(QJsonObject fault);
    // A resumable session opened directly at the fake for `content`, already holding its first `held` bytes; its
    // https address, as Drive names it.
    QUrl openSession(const QByteArray& content, qint64 held);
    // The upload state entry of an interrupted upload of `path` in `session` at `offset`.
    void saveState(const QString& path, const QUrl& session, qint64 offset);
    // Lets queued work (a pruning started in the background) run for a while, until `done` holds.
    static bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000);

    QTemporaryDir files;
    QString token;
    QString parentID;
    std::vector<ProgressEvent> events;
};

} // namespace tarnwick::test
