// The Dropbox uploader against the fake cloud: one request for a small file, a concurrent session for the rest,
// the saved session and when it may be resumed, and what each request's failures become.

#include "dropbox_test_support.h"

#include "app/engine/errors/tarnwick_error.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/dropbox/dropbox_client.h"
#include "app/providers/dropbox/dropbox_progress_tracker.h"
#include "app/providers/dropbox/dropbox_resumable_uploader.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>

namespace tarnwick::test {
namespace {

using Uploader = DropboxResumableUploader;

// The process-wide store the uploader saves sessions in; tests read and clear saved states through
// it.
ResumableUploadStateStore& stateStore()
{
    return ResumableUploadStateStore::shared();
}

// Runs `work`, returning the TarnwickError it threw.
std::optional<TarnwickError> tarnwickFailureOf(const std::function<void()>& work)
{
    // Any other exception is swallowed and, like no exception at all, gives nullopt, so an
    // ASSERT_TRUE on the result fails in both cases.
    try {
        work();
    } catch (const TarnwickError& error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

class DropboxUpload : public DropboxCloudTest {
public:
    // The base constructor has already reset the fake and created Ada's account when issueToken()
    // runs here, so the client's token belongs to the fresh state.
    DropboxUpload()
        : client(std::make_shared<DropboxClient>(issueToken()))
    {
    }

    ~DropboxUpload() override
    {
        // Saved sessions outlive the fixture in the shared store, so the state of every file a
        // test wrote is removed, keeping a later test from resuming it.
        for (const QString& path : written)
            stateStore().removeState(path);
    }

    QString localFile(const QString& name, const QByteArray& content)
    {
        // Each file sits in the fixture's temporary directory and is remembered for clean-up;
        // writing the same name again overwrites it.
        const QString path = folder.filePath(name);
        writeFile(path, content);
        written.append(path);
        return path;
    }

    QString upload(const QString& path, const QString& dropboxPath, Uploader::UploadConfig config = quickConfig())
    {
        // Progress reports are collected, in order, into progress for the assertions.
        return runTask(Uploader::uploadFile(
            path, dropboxPath, QString(), client, config, [this](double fraction) { progress.push_back(fraction); }));
    }

    // The arguments are chunk size, retries, base retry delay and concurrent chunks: 4 MiB blocks,
    // 3 retries, a base delay of 1.0 and 4 blocks in flight. The InstantSleeper makes the delays
    // free on the main thread.
    static Uploader::UploadConfig quickConfig() { return Uploader::UploadConfig(4 * mebibyte, 3, 1.0, 4); }

    int appends() const { return requests(QStringLiteral("dropbox.files.upload_session.append_v2")); }
    int starts() const { return requests(QStringLiteral("dropbox.files.upload_session.start")); }
    int finishes() const { return requests(QStringLiteral("dropbox.files.upload_session.finish")); }

    // Leaves the file's session saved with every byte sent and not finished: the finish fails for good.
    void interruptBeforeTheFinish(const QString& path, const QString& dropboxPath)
    {
        // Every finish request fails with 503, so all bytes go up but the session is never closed.
        // The faults are then cleared so that the next upload can finish.
        failNext(QStringLiteral("/2/files/upload_session/finish"), 503, -1);
        EXPECT_TRUE(tarnwickFailureOf([&] { upload(path, dropboxPath); }));
        cloud.control("DELETE", QStringLiteral("/faults"));
        ASSERT_TRUE(stateStore().state(path).has_value());
    }

    std::shared_ptr<DropboxClient> client;
    QTemporaryDir folder;
    QStringList written;
    std::vector<double> progress;
    // Installs itself as the shared sleeper for the whole test, so retry pauses and the pause
    // before the finish on the main thread are recorded instead of waited.
    InstantSleeper sleeper;
};

TEST(DropboxUploadConfig, ValuesAreClampedWhenMade)
{
    struct Case {
        qint64 chunkSize;
        qint64 storedChunkSize;
    };
    // Chunk sizes are brought into 4 to 8 MiB and down to a whole multiple of 4 MiB: 1 MiB becomes
    // 4 MiB, 8 MiB less 1% becomes 4 MiB, and 9 and 12 MiB become 8 MiB.
    for (const Case& c :
        std::vector<Case> { { 1 * mebibyte, 4 * mebibyte }, { 8 * mebibyte - mebibyte / 100, 4 * mebibyte },
            { 8 * mebibyte, 8 * mebibyte }, { 9 * mebibyte, 8 * mebibyte }, { 12 * mebibyte, 8 * mebibyte } }) {
        SCOPED_TRACE(c.chunkSize);
        EXPECT_EQ(Uploader::UploadConfig(c.chunkSize, 1, 1.0, 2).chunkSize, c.storedChunkSize);
    }
    // Concurrency is held to 1 through 5 and retries to zero or more; a negative or NaN base delay
    // becomes zero.
    EXPECT_EQ(Uploader::UploadConfig(block, 1, 1.0, 0).maxConcurrentChunks, 1);
    EXPECT_EQ(Uploader::UploadConfig(block, 1, 1.0, 9).maxConcurrentChunks, 5);
    EXPECT_EQ(Uploader::UploadConfig(block, -2, 1.0, 1).maxRetries, 0);
    EXPECT_EQ(Uploader::UploadConfig(block, 1, -1.0, 1).baseRetryDelay, 0.0);
    EXPECT_EQ(Uploader::UploadConfig(block, 1, std::nan(""), 1).baseRetryDelay, 0.0);
}

TEST(DropboxProgressTracker, ReportsHoldAtTheCapUntilTheFinish)
{
    std::vector<double> reports;
    DropboxProgressTracker tracker(100, 0, [&](double fraction) { reports.push_back(fraction); });
    // 50 of 100 bytes gives 0.5. 96 of 100 would be 0.96 but is held at the 0.95 cap. The finish
    // phase then reports 0.99, and 1.0 once it is done.
    tracker.add(50);
    tracker.add(46);
    tracker.reportFinishPhase(false);
    tracker.reportFinishPhase(true);
    EXPECT_EQ(reports, (std::vector<double> { 0.5, 0.95, 0.99, 1.0 }));
}

TEST_F(DropboxUpload, ASmallFileGoesUpInOneRequest)
{
    struct Case {
        const char* name;
        qint64 size;
    };
    // Dropbox stores empty files too (an "__init__.py", a ".gitkeep"): one request with an empty body.
    for (const Case& c : { Case { "just below one block", block - 1 }, Case { "empty", 0 } }) {
        SCOPED_TRACE(c.name);
        cloud.control("DELETE", QStringLiteral("/counters"));
        progress.clear();
        const QByteArray content = patternBytes(c.size);
        const QString name = QStringLiteral("small-%1.bin").arg(c.size);
        const QString path = localFile(name, content);
        // The destination is asked for in upper case; the returned path is the lower-case one,
        // which is also where the content is found.
        EXPECT_EQ(upload(path, QStringLiteral("/.tarnwick/") + name.toUpper()), QStringLiteral("/.tarnwick/") + name);
        EXPECT_EQ(requests(QStringLiteral("dropbox.files.upload")), 1);
        EXPECT_EQ(starts(), 0);
        EXPECT_EQ(storedContent(QStringLiteral("/.tarnwick/") + name), content);
        // There are at least the 0.0 report and the final 1.0, and every report before the last
        // stays at or below 0.5.
        ASSERT_GE(progress.size(), 2u);
        EXPECT_EQ(progress.front(), 0.0);
        EXPECT_EQ(progress.back(), 1.0);
        for (size_t i = 0; i + 1 < progress.size(); ++i)
            EXPECT_LE(progress[i], 0.5);
        EXPECT_FALSE(stateStore().state(path).has_value());
    }
}

TEST_F(DropboxUpload, ALargeFileGoesUpInAConcurrentSessionWithItsTailClosingIt)
{
    struct Case {
        const char* name;
        qint64 size;
        int appends;
    };
    // A session's appends are its full blocks plus one closing tail, even an empty one. 10 MiB + 5
    // gives two 4 MiB blocks and a 2 MiB + 5 tail, so 3 appends; exactly one block gives 1 plus an
    // empty tail, so 2; three blocks give 4.
    for (const Case& c : std::vector<Case> { { "blocks and a tail", 10 * mebibyte + 5, 3 },
             { "exactly one block", block, 2 }, { "whole blocks", 3 * block, 4 } }) {
        SCOPED_TRACE(c.name);
        cloud.control("DELETE", QStringLiteral("/counters"));
        progress.clear();
        const QByteArray content = patternBytes(c.size, static_cast<quint32>(c.size));
        const QString path = localFile(QStringLiteral("large.bin"), content);
        EXPECT_EQ(upload(path, QStringLiteral("/Large.bin")), QStringLiteral("/large.bin"));
        EXPECT_EQ(starts(), 1);
        EXPECT_EQ(appends(), c.appends);
        EXPECT_EQ(finishes(), 1);
        EXPECT_EQ(requests(QStringLiteral("dropbox.files.upload")), 0);
        EXPECT_EQ(storedContent(QStringLiteral("/large.bin")), content);
        EXPECT_FALSE(stateStore().state(path).has_value());

        // The second-to-last report is the finish phase's 0.99 and the last is 1.0; all earlier
        // reports stay at or below the tracker's cap and never go down.
        ASSERT_GE(progress.size(), 3u);
        EXPECT_EQ(progress.front(), 0.0);
        EXPECT_EQ(progress[progress.size() - 2], 0.99);
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        for (size_t i = 0; i + 2 < progress.size(); ++i)
            EXPECT_LE(progress[i], DropboxProgressTracker::progressCap);
    }
    // The pause before a finish: at least 0.2 s, 0.05 s per block beyond that.
    EXPECT_EQ(sleeper.sleeps().back(), std::chrono::milliseconds(200));
}

TEST_F(DropboxUpload, TheSavedOffsetNeverPassesABlockThatHasNotArrived)
{
    // The first block is held up, so the three after it finish first.
    cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("stall") },
        { QStringLiteral("path"), QStringLiteral("/2/files/upload_session/append_v2") },
        { QStringLiteral("stallMs"), 600 }, { QStringLiteral("count"), 1 } });
    // Eight full blocks and a 7-byte tail, with up to four blocks in flight under quickConfig().
    const qint64 size = 8 * block + 7;
    const QString path = localFile(QStringLiteral("ordered.bin"), patternBytes(size, 3));
    int checks = 0;
    int aheadOfTheSavedOffset = 0;
    const QString uploaded = runTask(
        Uploader::uploadFile(path, QStringLiteral("/ordered.bin"), QString(), client, quickConfig(), [&](double) {
            const std::optional<ResumableUploadStateStore::UploadState> saved = stateStore().state(path);
            // Skipped until a session is saved, and again once nothing is left but the finish (the
            // offset at the full size).
            if (!saved || !saved->sessionURLString || saved->uploadedOffset >= size)
                return;
            const QJsonObject session
                = cloud.control("GET", QStringLiteral("/dropbox/sessions/") + *saved->sessionURLString).json();
            QSet<qint64> held;
            for (const QJsonValue& index : session.value(QStringLiteral("blocks")).toArray())
                held.insert(index.toInteger());
            // Every block below the saved offset must be held by the fake; a held block at or
            // above it arrived ahead of a slower earlier block.
            const qint64 savedBlocks = saved->uploadedOffset / block;
            for (qint64 index = 0; index < savedBlocks; ++index)
                EXPECT_TRUE(held.contains(index)) << "block " << index << " counted but not held";
            for (const qint64 index : held)
                aheadOfTheSavedOffset += index >= savedBlocks ? 1 : 0;
            ++checks;
        }));
    EXPECT_EQ(uploaded, QStringLiteral("/ordered.bin"));
    // checks shows the callback really compared a saved state; a positive count of blocks ahead
    // shows that the stall really made blocks arrive out of order.
    EXPECT_GT(checks, 0);
    EXPECT_GT(aheadOfTheSavedOffset, 0) << "the blocks never finished out of order";
}

TEST_F(DropboxUpload, AnInterruptedSessionResumesWhenTheFileIsUnchanged)
{
    const QByteArray content = patternBytes(3 * block + 11, 4);
    const QString path = localFile(QStringLiteral("resume.bin"), content);
    interruptBeforeTheFinish(path, QStringLiteral("/resume.bin"));
    // The saved offset equals the file size because only the finish failed, and the saved
    // modification time matches the file's current one.
    const ResumableUploadStateStore::UploadState saved = *stateStore().state(path);
    EXPECT_EQ(saved.uploadedOffset, content.size());
    EXPECT_EQ(saved.lastModified, Uploader::modificationTime(path));

    cloud.control("DELETE", QStringLiteral("/counters"));
    progress.clear();
    EXPECT_EQ(upload(path, QStringLiteral("/resume.bin")), QStringLiteral("/resume.bin"));
    // Every byte had been sent: only the finish is left.
    EXPECT_EQ(starts(), 0);
    EXPECT_EQ(appends(), 0);
    EXPECT_EQ(finishes(), 1);
    // The first report is already 1.0, since every byte had been sent before.
    EXPECT_EQ(progress.front(), 1.0);
    EXPECT_EQ(storedContent(QStringLiteral("/resume.bin")), content);
    EXPECT_FALSE(stateStore().state(path).has_value());
}

TEST_F(DropboxUpload, AFileEditedSinceTheInterruptionStartsOver)
{
    struct Case {
        const char* name;
        qint64 newSize;
    };
    // A same-size edit and a different-size edit must both start over, so the file size alone does
    // not decide whether to resume.
    for (const Case& c : std::vector<Case> { { "same size", 3 * block + 11 }, { "another size", 3 * block + 12 } }) {
        SCOPED_TRACE(c.name);
        const QString path = localFile(QStringLiteral("edited.bin"), patternBytes(3 * block + 11, 5));
        interruptBeforeTheFinish(path, QStringLiteral("/edited.bin"));

        const QByteArray edited = patternBytes(c.newSize, 6);
        writeFile(path, edited);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The modification time is set a minute ahead so that it differs from the saved one.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime));
        file.close();

        cloud.control("DELETE", QStringLiteral("/counters"));
        EXPECT_EQ(upload(path, QStringLiteral("/edited.bin")), QStringLiteral("/edited.bin"));
        EXPECT_EQ(starts(), 1);
        // 3 × 4 MiB plus 11 or 12 bytes is three full blocks and a tail: 4 appends in a new
        // session.
        EXPECT_EQ(appends(), 4);
        EXPECT_EQ(storedContent(QStringLiteral("/edited.bin")), edited);
    }
}

TEST_F(DropboxUpload, ASessionDropboxNoLongerKnowsIsForgottenAndTheNextUploadStartsANewOne)
{
    struct Case {
        const char* name;
        bool blocksLeft; // interrupted among the blocks, else before the finish
    };
    for (const Case& c : std::vector<Case> { { "at the finish", false }, { "at a block", true } }) {
        SCOPED_TRACE(c.name);
        const QByteArray content = patternBytes(6 * block + 1, 7);
        const QString path = localFile(QStringLiteral("expired.bin"), content);
        if (c.blocksLeft) {
            // One block at a time, and the blocks after the second one fail.
            bool armed = false;
            // The file is 6 blocks + 1 byte, so after two blocks the fraction is just under 1/3.
            // The 0.01 margin lets the trigger fire there, at about 0.323; from then on every
            // append fails with 503.
            const auto failLaterBlocks = [&](double fraction) {
                if (!armed && fraction >= 2.0 / 6.0 - 0.01) {
                    armed = true;
                    failNext(QStringLiteral("/2/files/upload_session/append_v2"), 503, -1);
                }
            };
            EXPECT_TRUE(tarnwickFailureOf([&] {
                // One block at a time, no retries and no delay, so the saved offset stops right
                // after the blocks that got through.
                runTask(Uploader::uploadFile(path, QStringLiteral("/expired.bin"), QString(), client,
                    Uploader::UploadConfig(block, 0, 0.0, 1), failLaterBlocks));
            }));
            cloud.control("DELETE", QStringLiteral("/faults"));
            ASSERT_TRUE(stateStore().state(path).has_value());
            EXPECT_GE(stateStore().state(path)->uploadedOffset, 2 * block);
            EXPECT_LT(stateStore().state(path)->uploadedOffset, content.size());
        } else {
            interruptBeforeTheFinish(path, QStringLiteral("/expired.bin"));
        }
        // The fake forgets every session, while the saved state still points at one.
        cloud.control("POST", QStringLiteral("/sessions/expire"));

        const std::optional<TarnwickError> refused
            = tarnwickFailureOf([&] { upload(path, QStringLiteral("/expired.bin")); });
        // The resume is refused as invalidSession and the saved state is dropped, so the very next
        // upload starts a new session instead of failing again.
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->errorCase(), TarnwickError::Case::invalidSession);
        EXPECT_FALSE(stateStore().state(path).has_value());

        cloud.control("DELETE", QStringLiteral("/counters"));
        EXPECT_EQ(upload(path, QStringLiteral("/expired.bin")), QStringLiteral("/expired.bin"));
        EXPECT_EQ(starts(), 1);
        EXPECT_EQ(storedContent(QStringLiteral("/expired.bin")), content);
    }
}

TEST_F(DropboxUpload, EachRequestsFailuresBecomeItsErrors)
{
    struct Case {
        const char* name;
        qint64 size;
        QString path;
        int status;
        QString reason;
        TarnwickError::Case expected;
        QString reasonStart;
        QString route; // counted
        int requests;
        bool stateKept;
    };
    // Two blocks and three bytes go through a session; the 10-byte cases use the single upload
    // request.
    const qint64 large = 2 * block + 3;
    const QString start = QStringLiteral("/2/files/upload_session/start");
    const QString append = QStringLiteral("/2/files/upload_session/append_v2");
    const QString finish = QStringLiteral("/2/files/upload_session/finish");
    const QString single = QStringLiteral("/2/files/upload");
    // A retried request counts 4: the first try and 3 retries. start stops after one request
    // whatever the status, and finish retries only 429 and 503. An insufficient-space 409 on the
    // single upload still ends as networkFailure. The saved state survives once a session exists,
    // except after a 409 on an append or on the finish.
    const std::vector<Case> cases {
        { "upload 409", 10, single, 409, QStringLiteral("path/insufficient_space"), TarnwickError::Case::networkFailure,
            QStringLiteral("Dropbox upload failed after 4 attempts: "), QStringLiteral("dropbox.files.upload"), 4,
            false },
        { "upload 429", 10, single, 429, {}, TarnwickError::Case::retryableFailure,
            QStringLiteral("Dropbox upload failed (network/rate limit) after 4 attempts: "),
            QStringLiteral("dropbox.files.upload"), 4, false },
        { "upload 503", 10, single, 503, {}, TarnwickError::Case::networkFailure,
            QStringLiteral("Dropbox upload failed after 4 attempts: "), QStringLiteral("dropbox.files.upload"), 4,
            false },
        { "upload 401", 10, single, 401, QStringLiteral("expired_access_token"), TarnwickError::Case::authFailure,
            QStringLiteral("Unauthorized"), QStringLiteral("dropbox.files.upload"), 1, false },
        { "start 409", large, start, 409, QStringLiteral("payload_too_large"), TarnwickError::Case::networkFailure,
            QStringLiteral("Upload session start failed: DropboxClientError: "),
            QStringLiteral("dropbox.files.upload_session.start"), 1, false },
        { "start 429", large, start, 429, {}, TarnwickError::Case::networkFailure,
            QStringLiteral("Upload session start failed: "), QStringLiteral("dropbox.files.upload_session.start"), 1,
            false },
        { "start 503", large, start, 503, {}, TarnwickError::Case::networkFailure,
            QStringLiteral("Upload session start failed: "), QStringLiteral("dropbox.files.upload_session.start"), 1,
            false },
        { "start 401", large, start, 401, {}, TarnwickError::Case::authFailure, QStringLiteral("Unauthorized"),
            QStringLiteral("dropbox.files.upload_session.start"), 1, false },
        { "append 409", large, append, 409, QStringLiteral("concurrent_session_invalid_offset"),
            TarnwickError::Case::invalidSession, QStringLiteral("Invalid or expired session"),
            QStringLiteral("dropbox.files.upload_session.append_v2"), 4, false },
        { "append 429", large, append, 429, {}, TarnwickError::Case::networkFailure,
            QStringLiteral("Upload session append failed: "), QStringLiteral("dropbox.files.upload_session.append_v2"),
            4, true },
        { "append 503", large, append, 503, {}, TarnwickError::Case::networkFailure,
            QStringLiteral("Upload session append failed: "), QStringLiteral("dropbox.files.upload_session.append_v2"),
            4, true },
        { "append 401", large, append, 401, {}, TarnwickError::Case::authFailure, QStringLiteral("Unauthorized"),
            QStringLiteral("dropbox.files.upload_session.append_v2"), 4, true },
        { "finish 409", large, finish, 409, QStringLiteral("lookup_failed/not_found"),
            TarnwickError::Case::invalidSession, QStringLiteral("Dropbox no longer accepts this upload session: "),
            QStringLiteral("dropbox.files.upload_session.finish"), 1, false },
        { "finish 429", large, finish, 429, {}, TarnwickError::Case::networkFailure,
            QStringLiteral("Upload session finish failed after 3 retries: "),
            QStringLiteral("dropbox.files.upload_session.finish"), 4, true },
        { "finish 503", large, finish, 503, {}, TarnwickError::Case::networkFailure,
            QStringLiteral("Upload session finish failed after 3 retries: "),
            QStringLiteral("dropbox.files.upload_session.finish"), 4, true },
        { "finish 401", large, finish, 401, {}, TarnwickError::Case::authFailure, QStringLiteral("Unauthorized"),
            QStringLiteral("dropbox.files.upload_session.finish"), 1, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no faults, zero counters and no saved state, so a session saved by
        // the previous case is not resumed.
        cloud.control("DELETE", QStringLiteral("/faults"));
        cloud.control("DELETE", QStringLiteral("/counters"));
        const QString path = localFile(QStringLiteral("failing.bin"), patternBytes(c.size, 9));
        stateStore().removeState(path);
        // The fault stays on every request to the route, so retries fail too.
        failNext(c.path, c.status, -1, c.reason);
        // One block at a time, so the failing block is the first and only one in flight.
        const std::optional<TarnwickError> failure = tarnwickFailureOf([&] {
            runTask(Uploader::uploadFile(
                path, QStringLiteral("/failing.bin"), QString(), client, Uploader::UploadConfig(block, 3, 1.0, 1), {}));
        });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->errorCase(), c.expected) << failure->description().toStdString();
        EXPECT_TRUE(failure->reason().startsWith(c.reasonStart)) << failure->reason().toStdString();
        EXPECT_EQ(requests(c.route), c.requests);
        // Whether the saved session survives depends on the request and the status, as set in each
        // case.
        EXPECT_EQ(stateStore().state(path).has_value(), c.stateKept);
    }
}

} // namespace
} // namespace tarnwick::test
