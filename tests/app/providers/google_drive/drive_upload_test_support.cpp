/*
 * Helpers shared by the Drive upload tests. A sleeper records pauses made on the test thread
 * instead of waiting, and hands sleeps from other threads to a real sleeper. Child-process helpers
 * start an upload and exit once a third is sent and the state file lists the file. Scoped objects
 * switch on encryption or override a preference and undo it on destruction. The fixture resets the
 * cloud account with a "Backups" parent folder, writes deterministic local files, opens resumable
 * sessions holding a chosen number of bytes, and saves matching resumable states.
 */
#include "drive_upload_test_support.h"

#include "app/providers/google_drive/drive_resumable_uploader.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_service.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/services/backup_constants.h"
#include "core/clock.h"
#include "core/platform/shared_defaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QUrlQuery>

#include <cstdlib>

namespace tarnwick::test {

// Installs itself as the shared sleeper for its whole lifetime. The destructor clears that slot
// rather than restoring any earlier sleeper.
TestThreadSleeper::TestThreadSleeper()
    : m_thread(QThread::currentThread())
{
    Sleeper::setSharedForTesting(this);
}

TestThreadSleeper::~TestThreadSleeper()
{
    Sleeper::setSharedForTesting(nullptr);
}

// Sleeps on other threads (for example the uploader's workers) really wait. On the test thread,
// the duration is only recorded and the call returns at once.
QCoro::Task<void> TestThreadSleeper::sleep(std::chrono::milliseconds duration)
{
    if (QThread::currentThread() != m_thread) {
        auto waiting = m_real.sleep(duration);
        co_await std::move(waiting);
        co_return;
    }
    m_sleeps.push_back(duration);
}

QCoro::Task<void> TestThreadSleeper::sleepCancellable(
    std::chrono::milliseconds duration, CancellationToken cancellation)
{
    if (QThread::currentThread() != m_thread) {
        auto waiting = m_real.sleepCancellable(duration, std::move(cancellation));
        co_await std::move(waiting);
        co_return;
    }
    // A sleep that is already cancelled is neither recorded nor waited for.
    if (cancellation.isCancelled())
        co_return;
    m_sleeps.push_back(duration);
    // In hold mode, the recorded sleep then waits 20 days, in effect until the token is cancelled.
    // This lets tests freeze an upload mid-backoff.
    if (m_hold) {
        auto waiting = m_real.sleepCancellable(std::chrono::hours(24 * 20), std::move(cancellation));
        co_await std::move(waiting);
    }
}

// Builds a request from command-line style arguments in the order file path, parent id and access
// token. It uses the same session and config values as `requestFor`.
DriveUploadRequest childUploadRequest(const QStringList& args, qint64 chunkSize)
{
    DriveUploadRequest request;
    request.filePath = args.at(0);
    request.parentID = args.at(1);
    request.accessToken = args.at(2);
    request.session = std::make_shared<DriveUploadSession>(4);
    request.config = DriveUploadConfig::make(chunkSize, 3, 0.5, 4);
    return request;
}

// Once progress reaches one third, it polls the state file every 100 ms, up to 100 times, for the
// file's path. It then exits with 0 if the path appeared or 2 if not. `_Exit` ends the process at
// once without running destructors. A return of 3 means the upload finished without that exit
// happening.
int uploadAThirdThenDie(const QStringList& args, qint64 chunkSize)
{
    DriveUploadRequest request = childUploadRequest(args, chunkSize);
    const QString stateFile = ResumableUploadStateStore::shared().fileURL();
    request.progress = [stateFile, path = request.filePath](const ProgressEvent& event) {
        const auto* progress = std::get_if<ProgressEvent::FileProgress>(&event.value);
        if (!progress || progress->fraction < 1.0 / 3.0)
            return;
        for (int waited = 0; waited < 100; ++waited) {
            QFile file(stateFile);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(QFile::encodeName(path)))
                std::_Exit(0);
            QThread::msleep(100);
        }
        std::_Exit(2);
    };
    runTask(DriveResumableUploader::uploadFile(std::move(request)));
    return 3;
}

// Keeps the current keychain store so the destructor can put it back. It then switches to a
// private keyring holding a 32-byte master key and turns the encryption flag on.
EncryptionOn::EncryptionOn()
    : m_previous(&KeychainStore::shared())
{
    KeychainStore::setSharedForTesting(&keyring);
    storeKey(true);
    BackupConstants::sharedDefaults().setValue(QStringLiteral("isEncryptionEnabled"), true);
}

EncryptionOn::~EncryptionOn()
{
    BackupConstants::sharedDefaults().remove(QStringLiteral("isEncryptionEnabled"));
    KeychainStore::setSharedForTesting(m_previous);
}

// Stores or deletes the Google Drive master key under the keychain service's name, so tests can
// simulate a missing key.
void EncryptionOn::storeKey(bool stored)
{
    const QString service = KeychainService::shared().serviceName();
    const QString account = KeyLifecycleManager::masterKeyAccount(StorageProviderIdentifier::googleDrive);
    if (stored)
        keyring.save(service, account, QByteArray(32, 'k'));
    else
        keyring.deleteItem(service, account);
}

// Reads the old value first. When the key was unset, that is an invalid QVariant, and the
// destructor writes it back as it is.
ScopedPreference::ScopedPreference(const QString& key, const QVariant& value)
    : m_key(key)
    , m_previous(BackupConstants::sharedDefaults().value(key))
{
    BackupConstants::sharedDefaults().setValue(key, value);
}

ScopedPreference::~ScopedPreference()
{
    BackupConstants::sharedDefaults().setValue(m_key, m_previous);
}

// A xorshift generator over one 64-bit state, mixed with the seed. Each byte is the top 8 bits of
// the state after one step. The same size and seed always produce the same bytes, so uploaded
// content can be compared exactly, and seeds 1 and 2 give different files.
QByteArray patternBytes(qint64 size, quint64 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ULL ^ seed;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state >> 56);
    }
    return bytes;
}

DriveUploadTest::DriveUploadTest()
{
    freshCloud();
}

// Resets all accounts, which makes earlier tokens and ids unusable. That is why a fresh token is
// taken and the "Backups" parent folder is seeded again, with its id stored in `parentID`.
void DriveUploadTest::freshCloud()
{
    cloud.reset();
    cloud.createAccount(adaEmail, adaName);
    token = driveToken();
    const QJsonArray created = seed(QStringLiteral("root"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("Backups") }, { QStringLiteral("folder"), true } } });
    parentID = created.at(0).toObject().value(QStringLiteral("id")).toString();
}

DriveUploadTest::~DriveUploadTest() = default;

QString DriveUploadTest::localFile(const QString& name, qint64 size, quint64 seed)
{
    const QString path = files.filePath(name);
    writeFile(path, patternBytes(size, seed));
    return path;
}

DriveUploadRequest DriveUploadTest::requestFor(const QString& path, qint64 chunkSize)
{
    DriveUploadRequest request;
    request.filePath = path;
    request.parentID = parentID;
    request.accessToken = token;
    request.session = std::make_shared<DriveUploadSession>(4);
    request.config = DriveUploadConfig::make(chunkSize, 3, 0.5, 4);
    request.progress = [this](const ProgressEvent& event) { events.push_back(event); };
    return request;
}

QString DriveUploadTest::upload(DriveUploadRequest request)
{
    return runTask(DriveResumableUploader::uploadFile(std::move(request)));
}

QByteArray DriveUploadTest::contentOf(const QString& fileID)
{
    return cloud.control("GET", QStringLiteral("/drive/accounts/%1/files/%2/content").arg(adaEmail, fileID)).body;
}

QJsonArray DriveUploadTest::sessions()
{
    return cloud.control("GET", QStringLiteral("/sessions")).json().value(QStringLiteral("sessions")).toArray();
}

// Every fault added here applies to chunk PUTs on the upload endpoint. The returned id is whatever
// the cloud assigns to the fault.
int DriveUploadTest::faultOnChunks(QJsonObject fault)
{
    fault.insert(QStringLiteral("method"), QStringLiteral("PUT"));
    fault.insert(QStringLiteral("path"), QStringLiteral("/upload/drive/v3/files*"));
    return cloud.addFault(fault);
}

// Opens a resumable session for `content.size()` bytes. When `held` is positive, it first sends
// bytes 0 to held-1. For example, with held 262144 and size 786432, the Content-Range is "bytes
// 0-262143/786432".
QUrl DriveUploadTest::openSession(const QByteArray& content, qint64 held)
{
    const FakeCloudProcess::Reply opened = cloud.request(QStringLiteral("googleapis"), "POST",
        QStringLiteral("/upload/drive/v3/files?uploadType=resumable"),
        QStringLiteral("{\"name\":\"session.bin\",\"parents\":[\"%1\"]}").arg(parentID).toUtf8(),
        { { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token },
            { QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=UTF-8") },
            { QStringLiteral("X-Upload-Content-Length"), QString::number(content.size()) } });
    QUrl session(opened.headers.value(QStringLiteral("location")));
    if (held > 0) {
        cloud.request(QStringLiteral("googleapis"), "PUT", session.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority),
            content.left(held),
            { { QStringLiteral("Content-Range"), QStringLiteral("bytes 0-%1/%2").arg(held - 1).arg(content.size()) } });
    }
    // The session URL is switched to the https scheme and port before being returned, because the
    // manager under test connects over https.
    const QUrl https = cloud.hostUrl(QStringLiteral("googleapis"), QStringLiteral("https"));
    session.setScheme(https.scheme());
    session.setPort(https.port());
    return session;
}

// Size and modification time come from the file on disk, so the entry matches the local file, and
// the save time comes from the shared clock.
void DriveUploadTest::saveState(const QString& path, const QUrl& session, qint64 offset)
{
    ResumableUploadStateStore::UploadState state;
    state.filePath = path;
    state.fileSize = QFileInfo(path).size();
    state.lastModified = QFileInfo(path).lastModified().toUTC();
    state.sessionURLString = session.toString(QUrl::FullyEncoded);
    state.uploadedOffset = offset;
    state.lastSaved = Clock::shared().now();
    ResumableUploadStateStore::shared().save(state);
}

// Pumps events in 20 ms slices until `done` holds. It returns false once `timeoutMs` passes
// without that happening.
bool DriveUploadTest::processEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace tarnwick::test
