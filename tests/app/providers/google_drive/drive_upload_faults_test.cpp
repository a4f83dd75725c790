// The uploader against the faults a real upload meets, each as one row: interruption and restart, server errors,
// rate limits, dropped connections, short ranges, expired sessions, expired tokens and a full quota.

#include "drive_upload_test_support.h"

#include "app/engine/errors/tarnwick_error.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/google_drive/drive_resumable_uploader.h"
#include "app/providers/google_drive/drive_upload_manager.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "app/services/network/wake_and_network_resume_handler.h"
#include "core/reports/reports_store.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <functional>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;

constexpr qint64 chunk = 262144;
// Five whole chunks and a short last one.
constexpr qint64 fileSize = 5 * chunk + 12345;

QJsonObject statusFault(int status, int count, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("kind"), QStringLiteral("status"));
    extra.insert(QStringLiteral("status"), status);
    extra.insert(QStringLiteral("count"), count);
    return extra;
}

// The session's first upload stops once a third of the file is acknowledged, as a cancelled run would.
QCoro::Task<void> uploadAThird(DriveUploadRequest request)
{
    const CancellationToken stop = request.cancellation;
    request.progress = [stop](const ProgressEvent& event) {
        const auto* progress = std::get_if<ProgressEvent::FileProgress>(&event.value);
        if (progress && progress->fraction >= 1.0 / 3.0)
            stop.cancel();
    };
    try {
        co_await DriveResumableUploader::uploadFile(std::move(request));
    } catch (const Error&) {
    }
}

// First child: uploads until a third of the file is acknowledged and its state is on disk, then dies without
// any clean-up, as a crashed or killed process would.
TARNWICK_CHILD_PROCESS(uploadAThirdThenDie)
{
    return uploadAThirdThenDie(args, chunk);
}

// Second child: a new launch reconciles the interrupted upload with Drive, notes where it will go on, and resumes
// it. Exit 0 when the file was finished, recorded and reported.
TARNWICK_CHILD_PROCESS(reconcileAndResume)
{
    const QString path = args.at(0);
    DriveUploadManager::Options options;
    options.previewing = true;
    options.monitorSession = [](const std::shared_ptr<UploadSession>&) {};
    DriveUploadManager manager(options);
    runTask(manager.reconcilePersistedUploads());
    const std::optional<ResumableUploadStateStore::UploadState> state = ResumableUploadStateStore::shared().state(path);
    if (!state)
        return 4;
    writeFile(args.at(2), QByteArray::number(state->uploadedOffset));
    runTask(manager.resumeReconciledUploadsAsync(std::make_shared<FixedTokenProvider>(QStringList { args.at(1) })));
    if (ResumableUploadStateStore::shared().state(path))
        return 5;
    const QList<BackupReport>& reports = ReportsStore::shared().reports();
    const bool reported = std::any_of(reports.begin(), reports.end(),
        [](const BackupReport& report) { return report.success() && report.uploadedFileCount() == 1; });
    if (!reported && ReportsStore::shared().reports().isEmpty()) {
        // The store hands its list over on the main thread; reading the file settles it.
        QFile file(ReportsStore::shared().storeURL());
        if (!file.open(QIODevice::ReadOnly) || !file.readAll().contains("\"uploadedFileCount\":1"))
            return 6;
    } else if (!reported) {
        return 6;
    }
    return FileMappingStore::shared().mapping(path) ? 0 : 7;
}

class DriveUploadFaultTest : public DriveUploadTest {
public:
    int chunkRequests() { return requests(QStringLiteral("drive.upload.chunk")); }

    // The shared store keeps entries of earlier rows; every row starts without one for its file.
    void forget(const QString& path) { ResumableUploadStateStore::shared().removeState(path); }
};

struct FaultRow {
    const char* name;
    // Runs the upload(s) of the row and checks what only this row can tell; answers the Drive id of the finished
    // file, whose content the table then compares.
    std::function<QString(DriveUploadFaultTest&, const QString& path)> run;
};

TEST_F(DriveUploadFaultTest, EveryFaultEndsWithTheWholeFileInDriveOrWithItsOwnError)
{
    FixedRandomSource random({ 0.5 }); // jitter 15 %
    const std::vector<FaultRow> rows {
        { "interrupted at a third, resumed after a restart of the process: at most one chunk sent again",
            [](DriveUploadFaultTest& t, const QString& path) {
                QTemporaryDir container;
                const QByteArray previous = qgetenv("TARNWICK_GROUP_CONTAINER");
                qputenv("TARNWICK_GROUP_CONTAINER", container.path().toLocal8Bit());
                const QString resumedAtFile = container.filePath(QStringLiteral("resumed-at"));
                const int first = runChild(QStringLiteral("uploadAThirdThenDie"), { path, t.parentID, t.token });
                const QJsonArray sessions = t.sessions();
                const qint64 held = sessions.last().toObject().value(QStringLiteral("received")).toInteger();
                const int second = runChild(QStringLiteral("reconcileAndResume"), { path, t.token, resumedAtFile });
                qputenv("TARNWICK_GROUP_CONTAINER", previous);
                EXPECT_EQ(first, 0) << "the first process did not stop at a third";
                EXPECT_EQ(second, 0) << "the second process did not finish, record and report the file";
                EXPECT_GE(held, fileSize / 3);
                const qint64 resumedAt = readFile(resumedAtFile).toLongLong();
                EXPECT_LE(resumedAt, held);
                EXPECT_LE(held - resumedAt, chunk) << "more than one chunk is sent again";
                EXPECT_EQ(t.sessions().size(), sessions.size()) << "the restart opened a new session";
                const QJsonObject session = t.sessions().last().toObject();
                EXPECT_TRUE(session.value(QStringLiteral("completed")).toBool());
                return session.value(QStringLiteral("fileId")).toString();
            } },
        { "503 three times, then success",
            [](DriveUploadFaultTest& t, const QString& path) {
                TestThreadSleeper sleeper;
                t.faultOnChunks(statusFault(503, 3));
                const QString id = t.upload(t.requestFor(path));
                EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds> { 1150ms, 2300ms, 4600ms }));
                return id;
            } },
        { "429 with Retry-After in seconds",
            [](DriveUploadFaultTest& t, const QString& path) {
                TestThreadSleeper sleeper;
                t.faultOnChunks(statusFault(429, 1, { { QStringLiteral("retryAfterSeconds"), 7 } }));
                const QString id = t.upload(t.requestFor(path));
                EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds> { 7000ms }));
                return id;
            } },
        { "429 with Retry-After as an HTTP date",
            [](DriveUploadFaultTest& t, const QString& path) {
                TestThreadSleeper sleeper;
                t.faultOnChunks(statusFault(429, 1,
                    { { QStringLiteral("retryAfterSeconds"), 30 }, { QStringLiteral("retryAfterAsDate"), true } }));
                const QString id = t.upload(t.requestFor(path));
                EXPECT_EQ(sleeper.sleeps().size(), 1u);
                if (!sleeper.sleeps().empty()) {
                    // The date has whole seconds; the server's clock and ours may straddle a second.
                    EXPECT_GE(sleeper.sleeps().front(), 28000ms);
                    EXPECT_LE(sleeper.sleeps().front(), 31000ms);
                }
                return id;
            } },
        { "connection reset in the middle of a chunk",
            [](DriveUploadFaultTest& t, const QString& path) {
                TestThreadSleeper sleeper;
                // The first drop on a reused connection is sent again at once on a new one; the second drop is a
                // transport failure that waits its backoff.
                t.faultOnChunks({ { QStringLiteral("kind"), QStringLiteral("reset") },
                    { QStringLiteral("afterBytes"), 100000 }, { QStringLiteral("count"), 2 } });
                const QString id = t.upload(t.requestFor(path));
                EXPECT_EQ(t.cloud.faultHits(QStringLiteral("reset")), 2);
                EXPECT_EQ(sleeper.sleeps(), (std::vector<std::chrono::milliseconds> { 1150ms }));
                return id;
            } },
        { "a 308 whose Range is short of what was sent",
            [](DriveUploadFaultTest& t, const QString& path) {
                TestThreadSleeper sleeper;
                const int before = t.chunkRequests();
                t.faultOnChunks({ { QStringLiteral("kind"), QStringLiteral("shortRange") },
                    { QStringLiteral("shortBy"), chunk }, { QStringLiteral("count"), 1 } });
                const QString id = t.upload(t.requestFor(path));
                EXPECT_EQ(t.chunkRequests() - before, 7) << "the chunk Drive did not keep goes again, once";
                return id;
            } },
        { "the saved session expired: it is forgotten and the next call starts a new one from the first byte",
            [](DriveUploadFaultTest& t, const QString& path) {
                TestThreadSleeper sleeper;
                runTask(uploadAThird(t.requestFor(path)));
                EXPECT_TRUE(ResumableUploadStateStore::shared().state(path).has_value());
                t.cloud.control("POST", QStringLiteral("/sessions/expire"), { { QStringLiteral("status"), 410 } });
                try {
                    t.upload(t.requestFor(path));
                    ADD_FAILURE() << "an expired session answered";
                } catch (const TarnwickError& error) {
                    EXPECT_EQ(error.errorCase(), TarnwickError::Case::invalidSession);
                }
                EXPECT_FALSE(ResumableUploadStateStore::shared().state(path).has_value());
                const qsizetype before = t.sessions().size();
                const QString id = t.upload(t.requestFor(path));
                const QJsonArray after = t.sessions();
                EXPECT_EQ(after.size(), before + 1);
                EXPECT_EQ(after.last().toObject().value(QStringLiteral("received")).toInteger(), 0)
                    << "the finished session was staged from byte 0 and committed";
                return id;
            } },
        { "401: the caller refreshes the token once and the same session goes on",
            [](DriveUploadFaultTest& t, const QString& path) {
                TestThreadSleeper sleeper;
                runTask(uploadAThird(t.requestFor(path)));
                const qint64 saved = ResumableUploadStateStore::shared()
                                         .state(path)
                                         .value_or(ResumableUploadStateStore::UploadState {})
                                         .uploadedOffset;
                const qsizetype sessions = t.sessions().size();
                auto tokens = std::make_shared<FixedTokenProvider>(QStringList { t.token, t.driveToken() });
                t.faultOnChunks(statusFault(401, 1));
                QString id;
                for (int attempt = 0; attempt < 2 && id.isEmpty(); ++attempt) {
                    DriveUploadRequest request = t.requestFor(path);
                    request.accessToken = runTask(tokens->accessToken());
                    try {
                        id = t.upload(std::move(request));
                    } catch (const TarnwickError& error) {
                        EXPECT_EQ(error.errorCase(), TarnwickError::Case::authFailure);
                        EXPECT_EQ(ResumableUploadStateStore::shared().state(path)->uploadedOffset, saved)
                            << "an unauthorized chunk keeps the session and its offset";
                        runTask(tokens->refresh());
                    }
                }
                EXPECT_EQ(tokens->refreshCount(), 1);
                EXPECT_EQ(t.sessions().size(), sessions);
                return id;
            } },
        { "quota exceeded: one request, no retry, the quota error",
            [](DriveUploadFaultTest& t, const QString& path) {
                TestThreadSleeper sleeper;
                const int before = t.chunkRequests();
                t.faultOnChunks(
                    statusFault(403, 1, { { QStringLiteral("reason"), QStringLiteral("storageQuotaExceeded") } }));
                try {
                    t.upload(t.requestFor(path));
                    ADD_FAILURE() << "a full Drive accepted the file";
                } catch (const TarnwickError& error) {
                    EXPECT_EQ(error.errorCase(), TarnwickError::Case::quotaExceeded);
                }
                EXPECT_EQ(t.chunkRequests() - before, 1);
                EXPECT_TRUE(sleeper.sleeps().empty());
                return QString();
            } },
    };
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.name);
        freshCloud();
        const QString path = localFile(QStringLiteral("row.bin"), fileSize, qHash(QByteArray(row.name)));
        forget(path);
        const QString id = row.run(*this, path);
        if (!id.isEmpty()) {
            EXPECT_EQ(contentOf(id), patternBytes(fileSize, qHash(QByteArray(row.name))));
        }
    }
}

TEST_F(DriveUploadFaultTest, AnUploadWaitingForTheNetworkGoesOnWhenTheNetworkComesBack)
{
    TestThreadSleeper sleeper;
    sleeper.holdWaits();
    const QString path = localFile(QStringLiteral("offline.bin"), 3 * chunk);
    DriveUploadRequest request = requestFor(path);
    const std::shared_ptr<DriveUploadSession> session = request.session;
    WakeAndNetworkResumeHandler handler(QDBusConnection::sessionBus(), QStringLiteral("org.tarnwick.test.nologin"));
    handler.startMonitoring(session);
    // Two drops: the second is a transport failure whose wait only the returning network ends.
    faultOnChunks({ { QStringLiteral("kind"), QStringLiteral("reset") }, { QStringLiteral("afterBytes"), 1000 },
        { QStringLiteral("count"), 2 } });
    int heldSeen = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        const auto tasks = session->allTasks();
        if (tasks.size() == 1 && tasks.front()->isSuspended()) {
            ++heldSeen;
            handler.handleNetworkPath(true);
        }
    });
    poll.start(20);
    const QString id = upload(std::move(request));
    EXPECT_EQ(heldSeen, 1);
    EXPECT_EQ(contentOf(id), patternBytes(3 * chunk));
    EXPECT_TRUE(loggedText().contains(QStringLiteral("[DriveUploadManager] Task waiting for connectivity: htt…")));
}

} // namespace
} // namespace tarnwick::test
