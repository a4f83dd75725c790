// The Drive resumable uploader against the fake cloud: chunking, the choice of a saved or a new session, the
// status query, completion, pruning, the session host and the encryption rule.

#include "drive_upload_test_support.h"

#include "app/encryption/encryption_unavailable_error.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_service.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/google_drive/drive_resumable_uploader.h"
#include "app/providers/google_drive/drive_upload_error.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "app/services/backup_constants.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "core/platform/container_paths.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

// Runs DriveResumableUploader against the fake cloud and reads the results from several places:
// per-route request counters, stored items, saved upload states and progress events. From these
// the tests check chunking, when a saved session is continued or replaced, the status query,
// expiry, revision pruning, the session host check, encryption and how session refusals map to
// errors. Saved sessions are planted with openSession, which makes Drive hold a given number of
// bytes, and saveState, which records an address and offset for a path. The uploader then finds
// that state by path in ResumableUploadStateStore. The counters are cumulative, so tests take a
// before value and compare differences. chunk is the per-request size every expected count below
// is worked out in.
constexpr qint64 chunk = 262144;

class DriveResumableUploaderTest : public DriveUploadTest {
public:
    // Status queries are counted on this route too, which is why the status-query test expects one
    // extra request per query.
    int chunkRequests() { return requests(QStringLiteral("drive.upload.chunk")); }
    // Both creating a session (POST, new file) and updating one (PATCH, existing file) count, so a
    // new session for an existing file is counted too.
    int sessionsOpened()
    {
        return requests(QStringLiteral("drive.upload.resumable.create"))
            + requests(QStringLiteral("drive.upload.resumable.update"));
    }
    QJsonObject item(const QString& id) { return storedItem(id); }
    // Backdates the file so that a later rewrite leaves it newer than when its session was saved.
    void setModified(const QString& path, const QDateTime& when)
    {
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(when, QFileDevice::FileModificationTime);
    }
    // The error an upload ends with; fails the test when it succeeds.
    std::exception_ptr failureOf(DriveUploadRequest request)
    {
        try {
            upload(std::move(request));
        } catch (...) {
            return std::current_exception();
        }
        // Records a failure but still returns null, so a caller that ASSERTs on the cast result
        // stops there.
        ADD_FAILURE() << "the upload succeeded";
        return nullptr;
    }

    TestThreadSleeper sleeper;
    // Fixes the random draws for the fixture's lifetime, so any jittered delay is the same on
    // every run.
    FixedRandomSource random { { 0.5 } };
};

// Rethrows the error; when it is an E, copies it into holder and returns a pointer into it. Any
// other exception, or a null error, gives null. The holder belongs to the caller, so the pointer
// stays valid after the catch block.
template <typename E> const E* as(std::exception_ptr error, std::optional<E>& holder)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E& caught) {
        holder.emplace(caught);
    } catch (...) {
    }
    return holder ? &*holder : nullptr;
}

TEST_F(DriveResumableUploaderTest, SendsChunksAndKeepsEachAcknowledgedOffsetUntilDriveNamesTheFile)
{
    const QString path = localFile(QStringLiteral("three.bin"), 600000);
    DriveUploadRequest request = requestFor(path);
    std::vector<qint64> saved;
    // Reads the saved state at each progress event, so the list records the offset stored after
    // each acknowledged chunk, with -1 meaning no state.
    request.progress = [&](const ProgressEvent& event) {
        events.push_back(event);
        if (std::holds_alternative<ProgressEvent::FileProgress>(event.value)) {
            const auto state = ResumableUploadStateStore::shared().state(path);
            saved.push_back(state ? state->uploadedOffset : -1);
        }
    };
    std::optional<DriveCompletedUpload> recorded;
    request.recordMapping = [&](const DriveCompletedUpload& completed) { recorded = completed; };
    request.rootID = QStringLiteral("root-id");
    const QString id = upload(std::move(request));

    EXPECT_EQ(contentOf(id), patternBytes(600000));
    EXPECT_EQ(chunkRequests(), 3);
    // For 600000 bytes, the first two chunks end at 262144 and 524288 and both offsets are saved.
    // The third chunk completes the file, and the state is gone by its progress event.
    EXPECT_EQ(saved, (std::vector<qint64> { 262144, 524288, -1 })) << "the last progress follows the completion";
    // Five events: started, three progress events, then succeeded. events[2] carries 524288 /
    // 600000.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(std::holds_alternative<ProgressEvent::FileStarted>(events[0].value));
    EXPECT_DOUBLE_EQ(std::get<ProgressEvent::FileProgress>(events[1].value).fraction, 262144.0 / 600000.0);
    EXPECT_DOUBLE_EQ(std::get<ProgressEvent::FileProgress>(events[3].value).fraction, 1.0);
    EXPECT_EQ(std::get<ProgressEvent::FileSucceeded>(events[4].value).remoteID, id);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->driveFileID, id);
    EXPECT_EQ(recorded->rootID, QStringLiteral("root-id"));
    EXPECT_EQ(recorded->source.size, 600000);
    EXPECT_FALSE(recorded->encrypted);
    const QJsonObject stored = item(id);
    EXPECT_EQ(stored.value(QStringLiteral("parents")).toArray(), QJsonArray { parentID });
    // An unencrypted file still carries the marker, as the text false.
    EXPECT_EQ(stored.value(QStringLiteral("appProperties")).toObject().value(QStringLiteral("tarnwick_is_encrypted")),
        QStringLiteral("false"));
}

TEST_F(DriveResumableUploaderTest, AnEmptyFileAndFilesSharingOneSessionArriveWhole)
{
    const QString empty = localFile(QStringLiteral("empty.txt"), 0);
    const QString emptyID = upload(requestFor(empty));
    EXPECT_EQ(item(emptyID).value(QStringLiteral("size")).toInteger(), 0);
    EXPECT_TRUE(contentOf(emptyID).isEmpty());

    // Four files at once over a session of two connections.
    const auto session = std::make_shared<DriveUploadSession>(2);
    std::vector<QCoro::Task<QString>> uploads;
    for (int i = 0; i < 4; ++i) {
        // Each file has its own size (3*chunk + i) and its own pattern seed i, so bytes mixed up
        // between uploads would fail the comparison.
        DriveUploadRequest request = requestFor(localFile(QStringLiteral("parallel-%1.bin").arg(i), 3 * chunk + i, i));
        request.session = session;
        // All four tasks exist before the first one is run to completion, so they can overlap on
        // the two-connection session.
        uploads.push_back(DriveResumableUploader::uploadFile(std::move(request)));
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(contentOf(runTask(std::move(uploads[i]))), patternBytes(3 * chunk + i, i));
}

TEST_F(DriveResumableUploaderTest, ASavedSessionGoesOnOnlyForTheSameFileAndANewOneStartsAtTheFirstByte)
{
    // An hour back, so any rewrite during a case leaves the file with a newer modification time.
    const QDateTime then = QDateTime::currentDateTimeUtc().addSecs(-3600);
    struct Case {
        const char* name;
        // What happened to the file after the saved session took its first two chunks.
        enum { unchanged, rewrittenSameSize, grown, unusableAddress } change;
        bool continuesSession;
    };
    const std::vector<Case> cases {
        { "same file: the session goes on where Drive is", Case::unchanged, true },
        { "same size, newer content: a new session", Case::rewrittenSameSize, false },
        { "another size: a new session", Case::grown, false },
        { "no usable address, an offset saved: a new session from byte 0", Case::unusableAddress, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh cloud, so sessions and stored items from the previous case
        // don't interfere.
        freshCloud();
        const qint64 size = 4 * chunk + 100;
        const QString path = localFile(QStringLiteral("saved.bin"), size, 1);
        setModified(path, then);
        // Drive already holds the first two chunks of this session, matching the offset saved
        // next.
        const QUrl session = openSession(patternBytes(size, 1), 2 * chunk);
        saveState(path, session, 2 * chunk);
        QByteArray expected = patternBytes(size, 1);
        if (c.change == Case::rewrittenSameSize) {
            expected = patternBytes(size, 2);
            writeFile(path, expected);
        } else if (c.change == Case::grown) {
            expected = patternBytes(size + chunk, 2);
            writeFile(path, expected);
        } else if (c.change == Case::unusableAddress) {
            // Keeps the saved offset but replaces the address with text that is not a URL.
            ResumableUploadStateStore::UploadState state = *ResumableUploadStateStore::shared().state(path);
            state.sessionURLString = QStringLiteral("not an address");
            ResumableUploadStateStore::shared().save(state);
        }
        const int opened = sessionsOpened();
        const int before = chunkRequests();
        const QString id = upload(requestFor(path));
        EXPECT_EQ(contentOf(id), expected);
        EXPECT_EQ(sessionsOpened() - opened, c.continuesSession ? 0 : 1);
        // A continued session has 2*chunk of 4*chunk+100 left to send: two full chunks and the
        // 100-byte tail, so 3 requests. A new session sends size/chunk + 1 requests: 4*chunk+100
        // gives 5, and the grown 5*chunk+100 gives 6.
        const qint64 expectedRequests = c.continuesSession ? 3 : expected.size() / chunk + 1;
        EXPECT_EQ(chunkRequests() - before, expectedRequests)
            << "a continued session sends only what Drive lacks, with no status query; a new one every chunk";
    }
}

TEST_F(DriveResumableUploaderTest, TheStatusQueryTellsWhereASavedSessionWithoutOffsetGoesOn)
{
    const qint64 size = 3 * chunk;
    const QString path = localFile(QStringLiteral("probe.bin"), size);

    // Drive holds two chunks the state never heard of.
    saveState(path, openSession(patternBytes(size), 2 * chunk), 0);
    int before = chunkRequests();
    const QString id = upload(requestFor(path));
    EXPECT_EQ(contentOf(id), patternBytes(size));
    EXPECT_EQ(chunkRequests() - before, 2) << "the status query and the one chunk left";

    // The session finished already: its file is the answer, nothing is sent.
    const QUrl done = openSession(patternBytes(size), size);
    saveState(path, done, 0);
    before = chunkRequests();
    // Cleared so that events.back() is the last event of this upload.
    events.clear();
    const QString finished = upload(requestFor(path));
    EXPECT_EQ(chunkRequests() - before, 1);
    EXPECT_EQ(contentOf(finished), patternBytes(size));
    EXPECT_EQ(std::get<ProgressEvent::FileSucceeded>(events.back().value).remoteID, finished);

    // An expired session is forgotten.
    saveState(path, openSession(patternBytes(size), chunk), 0);
    // The fake cloud answers 410 for the session. The uploader must report invalidSession and drop
    // the saved state, which is checked next.
    cloud.control("POST", QStringLiteral("/sessions/expire"), { { QStringLiteral("status"), 410 } });
    std::optional<TarnwickError> error;
    ASSERT_NE(as<TarnwickError>(failureOf(requestFor(path)), error), nullptr);
    EXPECT_EQ(error->errorCase(), TarnwickError::Case::invalidSession);
    EXPECT_FALSE(ResumableUploadStateStore::shared().state(path).has_value());
}

TEST_F(DriveResumableUploaderTest, DataThatRunsOutWithoutAFinalAnswerIsASuccessOnlyWhenDriveHoldsTheFile)
{
    const qint64 size = 3 * chunk + 10;
    const QString path = localFile(QStringLiteral("exhausted.bin"), size);
    // Seeds an existing file in the parent folder, so the upload below updates it and could be
    // mistaken for done.
    const QJsonArray existing = seed(parentID,
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("exhausted.bin") },
            { QStringLiteral("content"), QStringLiteral("old") } } });
    const QString existingID = existing.at(0).toObject().value(QStringLiteral("id")).toString();

    // The state claims every byte went, but Drive holds one chunk: the rest is sent, not taken for done.
    const QUrl session = openSession(patternBytes(size), chunk);
    saveState(path, session, size);
    DriveUploadRequest request = requestFor(path);
    // With an existing id at hand, returning it without sending data would look like a success.
    // The content check rules that out.
    request.existingFileID = existingID;
    const QString id = upload(std::move(request));
    EXPECT_EQ(contentOf(id), patternBytes(size));

    // A session Drive no longer knows is the session's error, never the existing file's id.
    saveState(path, openSession(patternBytes(size), chunk), size);
    cloud.control("POST", QStringLiteral("/sessions/expire"), { { QStringLiteral("status"), 404 } });
    events.clear();
    DriveUploadRequest again = requestFor(path);
    again.existingFileID = existingID;
    std::optional<TarnwickError> error;
    ASSERT_NE(as<TarnwickError>(failureOf(std::move(again)), error), nullptr);
    EXPECT_EQ(error->errorCase(), TarnwickError::Case::invalidSession);
    // No FileSucceeded may appear at all, since one would report the existing file as backed up.
    for (const ProgressEvent& event : events)
        EXPECT_FALSE(std::holds_alternative<ProgressEvent::FileSucceeded>(event.value));
}

TEST_F(DriveResumableUploaderTest, ASessionReplyWithoutAddressFailsAlsoForAnExistingFile)
{
    const QString path = localFile(QStringLiteral("no-address.bin"), 1000);
    const QJsonArray existing = seed(parentID,
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("no-address.bin") },
            { QStringLiteral("content"), QStringLiteral("old") } } });
    // Any PATCH to an upload path, which is the request that opens a session for an existing file,
    // gets a bare 200 instead of a session reply.
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), 200 },
        { QStringLiteral("method"), QStringLiteral("PATCH") },
        { QStringLiteral("path"), QStringLiteral("/upload/*") } });
    DriveUploadRequest request = requestFor(path);
    request.existingFileID = existing.at(0).toObject().value(QStringLiteral("id")).toString();
    std::optional<TarnwickError> error;
    ASSERT_NE(as<TarnwickError>(failureOf(std::move(request)), error), nullptr);
    EXPECT_EQ(error->errorCase(), TarnwickError::Case::invalidSession);
    // No event is sent, not even FileStarted, when the session cannot be opened.
    EXPECT_TRUE(events.empty());
}

TEST_F(DriveResumableUploaderTest, AfterA416ARangelessAnswerMeansDriveHoldsNothing)
{
    const QString path = localFile(QStringLiteral("range.bin"), 2 * chunk + 5);
    // The first chunk gets 416 once. Going by the test's name, the answer that follows carries no
    // Range, and the whole file must still arrive.
    faultOnChunks({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), 416 },
        { QStringLiteral("count"), 1 } });
    const QString id = upload(requestFor(path));
    EXPECT_EQ(contentOf(id), patternBytes(2 * chunk + 5));
}

TEST_F(DriveResumableUploaderTest, OldRevisionsArePrunedOnlyWhenDriveToldTheEncryptionStateChanged)
{
    struct Case {
        const char* name;
        QString remoteMarker;
        bool encryptLocally;
        bool stateRequestFails;
        bool pruned;
    };
    // Pruning happens when the remote marker and the local encryption setting differ.
    const std::vector<Case> cases {
        { "encrypted before, plain now", QStringLiteral("true"), false, false, true },
        { "plain before, encrypted now", QStringLiteral("false"), true, false, true },
        { "plain before and now", QStringLiteral("false"), false, false, false },
        // Not knowing is no reason to delete what may be the only readable copies.
        { "state unknown, encrypted now", QStringLiteral("false"), true, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCloud();
        std::optional<EncryptionOn> encryption;
        if (c.encryptLocally)
            encryption.emplace();
        const QString path = localFile(QStringLiteral("revised.bin"), 5000);
        // Two listed revisions, the current content and the new upload make the four counted when
        // nothing is pruned.
        const QJsonArray existing = seed(parentID,
            { QJsonObject { { QStringLiteral("name"), QStringLiteral("revised.bin") },
                { QStringLiteral("content"), QStringLiteral("third") },
                { QStringLiteral("appProperties"),
                    QJsonObject { { QStringLiteral("tarnwick_is_encrypted"), c.remoteMarker } } },
                { QStringLiteral("revisions"),
                    QJsonArray { QJsonObject { { QStringLiteral("content"), QStringLiteral("first") } },
                        QJsonObject { { QStringLiteral("content"), QStringLiteral("second") } } } } } });
        const QString fileID = existing.at(0).toObject().value(QStringLiteral("id")).toString();
        // Fails the next metadata GET with 500, so the uploader cannot learn the remote marker.
        if (c.stateRequestFails)
            failNext(QStringLiteral("GET"), QStringLiteral("/drive/v3/files/*"), 500);
        DriveUploadRequest request = requestFor(path);
        request.existingFileID = fileID;
        // The upload updates the existing file, so its id comes back unchanged.
        EXPECT_EQ(upload(std::move(request)), fileID);
        const auto revisions = [&] { return item(fileID).value(QStringLiteral("revisions")).toArray().size(); };
        if (c.pruned) {
            // Pruning can finish after upload returns, so events are processed until a single
            // revision is left.
            EXPECT_TRUE(processEventsUntil([&] { return revisions() == 1; }));
        } else {
            // The condition never holds, so this runs events until the 300 limit, giving a late
            // prune time to show before the count is checked.
            processEventsUntil([] { return false; }, 300);
            EXPECT_EQ(revisions(), 4);
        }
    }
}

TEST_F(DriveResumableUploaderTest, TheTokenGoesOnlyToSessionsOnTheDriveUploadHost)
{
    const qint64 size = 2 * chunk;
    const QString path = localFile(QStringLiteral("host.bin"), size);
    // A session address read back from disk that is not https on the Drive host.
    QUrl plain = openSession(patternBytes(size), 0);
    const QUrl http = cloud.hostUrl(QStringLiteral("googleapis"), QStringLiteral("http"));
    plain.setScheme(http.scheme());
    plain.setPort(http.port());
    // Saved as if chunk bytes had gone, but with a plain http address on another port.
    saveState(path, plain, chunk);
    const int opened = sessionsOpened();
    const QString id = upload(requestFor(path));
    EXPECT_EQ(contentOf(id), patternBytes(size));
    // Exactly one new session is opened, because the saved address is rejected.
    EXPECT_EQ(sessionsOpened() - opened, 1);
    qint64 plainReceived = -1;
    // Finds the plain session by its id inside the saved URL and reads how many bytes it received.
    // The value stays -1 when no session matches.
    for (const QJsonValue& session : sessions()) {
        if (plain.toString().contains(session.toObject().value(QStringLiteral("id")).toString()))
            plainReceived = session.toObject().value(QStringLiteral("received")).toInteger();
    }
    EXPECT_EQ(plainReceived, 0) << "the plain session got a request";
    EXPECT_TRUE(loggedText().contains(QStringLiteral("is not on the Drive upload host")));
}

TEST_F(DriveResumableUploaderTest, WithEncryptionOnAFileGoesUpOnlyEncrypted)
{
    EncryptionOn encryption;
    const QDir temporary(ContainerPaths::privateTempDirectory());
    // Counts .enc files in the private temp directory, where encrypted copies show up.
    const auto encryptedCopies = [&] { return temporary.entryList({ QStringLiteral("*.enc") }, QDir::Files).size(); };
    const auto copiesBefore = encryptedCopies();

    struct Case {
        const char* name;
        bool keyStored;
        bool locked;
        std::optional<EncryptionUnavailableError::Case> refusal;
    };
    const std::vector<Case> cases {
        { "keyring locked", true, true, EncryptionUnavailableError::Case::keyUnavailable },
        { "no key for the account", false, false, EncryptionUnavailableError::Case::keyMissing },
        { "key at hand", true, false, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCloud();
        // The failure is cleared before storeKey, so a lock left by the previous case cannot
        // affect storing.
        encryption.keyring.setFailure(std::nullopt);
        encryption.storeKey(c.keyStored);
        // Locked after the key is stored: the key exists but cannot be read.
        if (c.locked)
            encryption.keyring.setFailure(KeychainStoreError::locked);
        const QString path = localFile(QStringLiteral("secret.txt"), 3000);
        if (c.refusal) {
            std::optional<EncryptionUnavailableError> error;
            ASSERT_NE(as<EncryptionUnavailableError>(failureOf(requestFor(path)), error), nullptr);
            EXPECT_EQ(error->errorCase(), *c.refusal);
            if (*c.refusal == EncryptionUnavailableError::Case::keyUnavailable) {
                EXPECT_EQ(error->description(), KeyLifecycleManager::keyUnavailableMessage());
            }
            EXPECT_EQ(sessionsOpened(), 0) << "a request went out";
            continue;
        }
        const QString id = upload(requestFor(path));
        const QByteArray stored = contentOf(id);
        // The stored bytes must start with the TRNWK prefix and contain none of a 64-byte slice of
        // the plain pattern.
        EXPECT_TRUE(stored.startsWith("TRNWK"));
        EXPECT_FALSE(stored.contains(patternBytes(3000).mid(100, 64)));
        const QJsonObject resource = item(id);
        EXPECT_EQ(resource.value(QStringLiteral("name")), QStringLiteral("secret.txt"));
        // The name stays the local one while the MIME type is the generic octet-stream.
        EXPECT_EQ(resource.value(QStringLiteral("mimeType")), QStringLiteral("application/octet-stream"));
        EXPECT_EQ(
            resource.value(QStringLiteral("appProperties")).toObject().value(QStringLiteral("tarnwick_is_encrypted")),
            QStringLiteral("true"));
    }
    encryption.keyring.setFailure(std::nullopt);
    // Both refused and completed encrypted uploads must leave the .enc count where it started.
    EXPECT_EQ(encryptedCopies(), copiesBefore) << "an encrypted copy was left behind";
}

TEST_F(DriveResumableUploaderTest, SessionRefusalsComeBackAsTheirOwnErrors)
{
    const QString path = localFile(QStringLiteral("refused.bin"), 1000);
    struct Case {
        int status;
        std::function<bool(std::exception_ptr)> expected;
    };
    // Builds a matcher that accepts only a TarnwickError of the wanted case; any other type gives
    // false.
    const auto tarnwickCase = [](TarnwickError::Case wanted) {
        return [wanted](std::exception_ptr error) {
            std::optional<TarnwickError> holder;
            return as<TarnwickError>(error, holder) && holder->errorCase() == wanted;
        };
    };
    const std::vector<Case> cases {
        { 401,
            [](std::exception_ptr error) {
                std::optional<DriveUploadError> holder;
                return as<DriveUploadError>(error, holder)
                    && holder->errorCase() == DriveUploadError::Case::unauthorized;
            } },
        { 400, tarnwickCase(TarnwickError::Case::invalidRequest) },
        { 403, tarnwickCase(TarnwickError::Case::authFailure) },
        { 503, tarnwickCase(TarnwickError::Case::retryableFailure) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // Opening a new file's session is a POST to an upload path, and each case faults it with
        // that case's status.
        cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("status") }, { QStringLiteral("status"), c.status },
            { QStringLiteral("method"), QStringLiteral("POST") },
            { QStringLiteral("path"), QStringLiteral("/upload/*") } });
        EXPECT_TRUE(c.expected(failureOf(requestFor(path))));
    }
    // The log shortens the file name to its first three characters, an ellipsis and the extension,
    // and states that a new file was being created along with the HTTP status text.
    EXPECT_TRUE(loggedText().contains(QStringLiteral(
        "[DriveUploader] createResumableSession failed for 'ref…bin' (creating new file): HTTP 400 Bad Request")));
}

} // namespace
} // namespace tarnwick::test
