// The Drive upload manager: its settings and sessions, the legacy import and the reconciliation at launch, the
// resumption of interrupted uploads, the access token for them, the backup root folder and the server-side export.

#include "drive_upload_test_support.h"

#include "app/engine/concurrency/async_semaphore.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_upload_manager.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "app/services/backup_constants.h"
#include "app/services/notifications/app_notification_names.h"
#include "core/platform/container_paths.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/reports_store.h"
#include "core/uploads/reconciliation_helpers.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

namespace tarnwick::test {
namespace {

using namespace std::chrono_literals;
using UploadState = ResumableUploadStateStore::UploadState;

// Unit for file sizes and offsets in these tests; for example `3 * chunk` is 786432 bytes, so `2 *
// chunk` marks two of the three parts as already on the server.
constexpr qint64 chunk = 262144;

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    // Reads the old value before overwriting it, so the destructor can put it back. The name is
    // kept as a raw pointer, so it must outlive the object; every use here passes a string
    // literal.
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name)
        , m_previous(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        // Puts back the earlier value. If the variable was unset before, it is unset again rather
        // than left holding an empty value.
        if (m_previous)
            qputenv(m_name, *m_previous);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    // Empty when the variable was not set at construction.
    std::optional<QByteArray> m_previous;
};

// Answers from a script: each accessToken() call takes the next answer (a token, or a failure when empty).
class ScriptedTokenProvider final : public TokenProvider {
public:
    ScriptedTokenProvider(QStringList answers, bool refreshFails)
        : m_answers(std::move(answers))
        , m_refreshFails(refreshFails)
    {
    }
    // Each call counts itself and then picks an answer.
    QCoro::Task<QString> accessToken() override
    {
        ++calls;
        // The index is clamped to the last entry, so the final answer repeats forever. For
        // example, with {"<fail>", "t2"}, call 1 throws and calls 2, 3 and later return "t2". An
        // empty string is returned as it is, and it is left to the caller to reject.
        const QString answer = m_answers.value(std::min<qsizetype>(calls - 1, m_answers.size() - 1));
        if (answer == QStringLiteral("<fail>"))
            throw Error(QStringLiteral("Test"), 9, QStringLiteral("no token today"));
        co_return answer;
    }
    // Counts every refresh. When the script says so, it throws instead, so tests can tell a failed
    // refresh apart from a successful one.
    QCoro::Task<void> refresh() override
    {
        ++refreshes;
        if (m_refreshFails)
            throw Error(QStringLiteral("Test"), 10, QStringLiteral("refresh refused"));
        co_return;
    }

    int calls = 0;
    int refreshes = 0;

private:
    QStringList m_answers;
    bool m_refreshFails;
};

class DriveUploadManagerTest : public DriveUploadTest {
public:
    // The support variable points the manager's app-support root at the temporary folder before
    // the manager is built. The shared upload-state store is emptied so no entries leak in from
    // earlier tests. Each session passed to `monitorSession` bumps `monitored`.
    DriveUploadManagerTest()
        : support("TARNWICK_APP_SUPPORT", supportFolder.path().toLocal8Bit())
    {
        ResumableUploadStateStore& store = ResumableUploadStateStore::shared();
        store.removeStates(store.allStates().keys());
        DriveUploadManager::Options options;
        options.previewing = true;
        options.monitorSession = [this](const std::shared_ptr<UploadSession>&) { ++monitored; };
        manager = std::make_unique<DriveUploadManager>(options);
    }

    // The bookkeeping file with these counts, the last failure `ago` before now.
    void writeBookkeeping(const QMap<QString, int>& counts, std::chrono::seconds ago = 3600s)
    {
        QJsonObject uploads;
        for (auto it = counts.begin(); it != counts.end(); ++it)
            uploads.insert(it.key(),
                QJsonObject { { QStringLiteral("failedAttempts"), it.value() },
                    { QStringLiteral("lastFailedAttempt"),
                        QDateTime::currentDateTimeUtc().addSecs(-ago.count()).toString(Qt::ISODate) } });
        writeFile(bookkeepingFile(), QJsonDocument(QJsonObject { { QStringLiteral("uploads"), uploads } }).toJson());
    }
    QString bookkeepingFile() const { return ReconciliationHelpers::uploadsFileURL(supportFolder.path()); }
    // Reads back the failure count that reconciliation keeps for `key`, or nothing if there is no
    // entry.
    std::optional<int> bookkept(const QString& key)
    {
        return ReconciliationHelpers::failedAttempts(bookkeepingFile(), key);
    }

    std::optional<UploadState> state(const QString& key) { return ResumableUploadStateStore::shared().state(key); }
    // Saves a state exactly as built. Only a missing `lastSaved` is filled with the current time,
    // so hand-made entries carry a save time like real ones.
    void saveRaw(UploadState state)
    {
        if (!state.lastSaved.isValid())
            state.lastSaved = QDateTime::currentDateTimeUtc();
        ResumableUploadStateStore::shared().save(state);
    }
    // Names of the top-level items in the account's Drive tree. Tests use it to check that nothing
    // was created outside its folder.
    QStringList filesInDriveRoot()
    {
        QStringList names;
        const QJsonObject tree = cloud.control("GET", QStringLiteral("/drive/accounts/%1/tree").arg(adaEmail)).json();
        for (const QJsonValue& item : tree.value(QStringLiteral("children")).toArray())
            names.append(item.toObject().value(QStringLiteral("name")).toString());
        return names;
    }

    // Must stay declared before `support`, because members are built in declaration order and
    // `support` reads this folder's path.
    QTemporaryDir supportFolder;
    ScopedVariable support;
    TestThreadSleeper sleeper;
    FixedRandomSource random { { 0.0 } };
    int monitored = 0;
    // Built in the constructor body, after the environment variable and the store cleanup are in
    // place.
    std::unique_ptr<DriveUploadManager> manager;
};

TEST_F(DriveUploadManagerTest, SettingsFallBackToTheirDefaultsAndTheSemaphoreAndSessionChangeOnlyWithTheirSetting)
{
    struct Case {
        QVariant stored;
        int expected;
    };
    // A missing, zero or negative stored value falls back to 3, while a positive value such as 12
    // is used as it is. Both concurrency settings are checked with the same values.
    for (const Case& c :
        std::vector<Case> { { QVariant(), 3 }, { qint64(0), 3 }, { qint64(-2), 3 }, { qint64(12), 12 } }) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        ScopedPreference uploads(QStringLiteral("app.maxConcurrentUploads"), c.stored);
        ScopedPreference directories(QStringLiteral("app.directoryConcurrentUploads"), c.stored);
        EXPECT_EQ(manager->maxConcurrentUploads(), c.expected);
        EXPECT_EQ(manager->directoryConcurrentUploads(), c.expected);
    }
    {
        // A value that is not a list (here the number 5) yields the six built-in patterns.
        ScopedPreference patterns(QStringLiteral("app.ignoredPatterns"), qint64(5));
        EXPECT_EQ(manager->ignoredPatterns(),
            (QStringList { QStringLiteral("node_modules"), QStringLiteral(".git"), QStringLiteral(".build"),
                QStringLiteral("deriveddata"), QStringLiteral(".gradle"), QStringLiteral(".ds_store") }));
    }
    {
        // An explicitly stored empty list is kept as empty, not replaced by the defaults.
        ScopedPreference patterns(QStringLiteral("app.ignoredPatterns"), QStringList());
        EXPECT_TRUE(manager->ignoredPatterns().isEmpty());
    }

    ScopedPreference uploads(QStringLiteral("app.maxConcurrentUploads"), qint64(2));
    const std::shared_ptr<AsyncSemaphore> semaphore = manager->uploadSemaphore();
    // The semaphore is reused as long as the setting is unchanged.
    EXPECT_EQ(manager->uploadSemaphore(), semaphore);
    EXPECT_EQ(semaphore->value(), 2);
    // Written directly while the `uploads` scope is still alive, so that scope's destructor still
    // restores the original value at the end of the test.
    BackupConstants::sharedDefaults().setValue(QStringLiteral("app.maxConcurrentUploads"), qint64(5));
    EXPECT_NE(manager->uploadSemaphore(), semaphore);
    EXPECT_EQ(manager->uploadSemaphore()->value(), 5);

    ScopedPreference perHost(QStringLiteral("app.maxConcurrentPerHost"), qint64(4));
    // The session follows the same rule: it is rebuilt only when the per-host limit changes, and
    // each new session is reported to the monitor once.
    const std::shared_ptr<DriveUploadSession> session = manager->uploadSession();
    EXPECT_EQ(manager->uploadSession(), session);
    EXPECT_EQ(session->perHostLimit(), 4);
    EXPECT_EQ(monitored, 1) << "the wake handler hears of a session once";
    BackupConstants::sharedDefaults().setValue(QStringLiteral("app.maxConcurrentPerHost"), qint64(8));
    EXPECT_EQ(manager->uploadSession()->perHostLimit(), 8);
    EXPECT_EQ(monitored, 2);
}

TEST_F(DriveUploadManagerTest, TheSupportFolderComesFromTheEnvironmentThenTheContainer)
{
    EXPECT_EQ(DriveUploadManager::appSupportRoot(), supportFolder.path());
    // Setting the variable to an empty value counts as unset, so the root falls back to the
    // app-group container.
    ScopedVariable empty("TARNWICK_APP_SUPPORT", QByteArray());
    EXPECT_EQ(DriveUploadManager::appSupportRoot(), ContainerPaths::appGroupContainer());
}

TEST_F(DriveUploadManagerTest, ALegacyUploadStateFileIsImportedOnceAndDeleted)
{
    // Two legacy locations are checked, the `Tarnwick` subfolder first. Each call imports and
    // deletes only the first file it finds.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString first = data + QStringLiteral("/Tarnwick/uploads.json");
    const QString second = data + QStringLiteral("/uploads.json");
    // Entry `a` has only a size, so it must default to offset 0 and no session. Entry `b` carries
    // every field. Entry `c` is a bare number and is skipped, which is why the log reports 2
    // imported items.
    writeFile(first,
        R"({"uploads": {"/data/a.bin": {"fileSize": 100}, "/data/b.bin": {"fileSize": 5, "uploadedOffset": 2,
            "sessionURLString": "https://upload.example/s", "lastSaved": "2024-05-01T10:00:00Z", "failedAttempts": 1},
            "/data/c.bin": 7}})");
    writeFile(second, R"({"uploads": {"/data/d.bin": {"fileSize": 1}}})");

    manager->migrateLegacyUploadsFile();
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(second)) << "one legacy file per launch";
    const std::optional<UploadState> a = state(QStringLiteral("/data/a.bin"));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->fileSize, 100);
    EXPECT_EQ(a->uploadedOffset, 0);
    EXPECT_FALSE(a->sessionURLString.has_value());
    const std::optional<UploadState> b = state(QStringLiteral("/data/b.bin"));
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->sessionURLString, QStringLiteral("https://upload.example/s"));
    EXPECT_EQ(b->lastSaved, QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(b->failedAttempts, 1);
    EXPECT_FALSE(state(QStringLiteral("/data/c.bin")).has_value());
    EXPECT_TRUE(loggedText().contains(QStringLiteral("[DriveUploadManager] Migration successful. Imported 2 items.")));

    // The second call finds only the second file, imports it and deletes it.
    manager->migrateLegacyUploadsFile();
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(state(QStringLiteral("/data/d.bin")).has_value());

    // When "uploads" is an array instead of an object, nothing is imported and the file stays on
    // disk.
    writeFile(second, R"({"uploads": [1, 2]})");
    manager->migrateLegacyUploadsFile();
    EXPECT_TRUE(QFileInfo::exists(second)) << "a file of another shape stays";
    QFile::remove(second);
}

TEST_F(DriveUploadManagerTest, ReconciliationDropsWhatCannotBeResumedAndTakesDrivesOffsets)
{
    // Every case has the same size, so only the saved offset and what the server holds differ.
    // `live` is saved at `chunk` while the server holds `2 * chunk`, so its offset must rise.
    // `steady` matches the server and stays out of the notification.
    const qint64 size = 3 * chunk;
    const QString live = localFile(QStringLiteral("live.bin"), size);
    const QString steady = localFile(QStringLiteral("steady.bin"), size);
    const QString done = localFile(QStringLiteral("done.bin"), size);
    const QString zombie = localFile(QStringLiteral("zombie.bin"), size);
    const QString unanswered = localFile(QStringLiteral("unanswered.bin"), size);
    const QString noSession = localFile(QStringLiteral("no-session.bin"), size);
    // A file inside the app's private temporary folder. Reconciliation must delete both its entry
    // and the file itself.
    const QString ownCopy = ContainerPaths::privateTempDirectory() + QStringLiteral("/LEFTOVER.enc");
    writeFile(ownCopy, "sealed");
    // A user's own file whose path merely contains the temporary folder's path.
    const QString lookalike = files.filePath(
        QStringLiteral("mirror") + ContainerPaths::privateTempDirectory() + QStringLiteral("/keep.enc"));
    writeFile(lookalike, patternBytes(size));

    saveState(live, openSession(patternBytes(size), 2 * chunk), chunk);
    saveState(steady, openSession(patternBytes(size), chunk), chunk);
    saveState(done, openSession(patternBytes(size), size), 0);
    saveState(zombie, openSession(patternBytes(size), 0), 0);
    // Port 1 on localhost gets no answer, so querying this session fails.
    saveState(unanswered, QUrl(QStringLiteral("https://127.0.0.1:1/upload/drive/v3/files?upload_id=gone")), 0);
    saveState(lookalike, openSession(patternBytes(size), chunk), 0);
    saveState(ownCopy, openSession(patternBytes(size), 0), 0);
    // An entry without a session URL is left in place.
    UploadState bare;
    bare.filePath = noSession;
    bare.fileSize = size;
    saveRaw(bare);
    // Overwrites `zombie`'s entry, whose session holds 0 bytes, with a failure count of 3.
    UploadState failedOften = *state(zombie);
    failedOften.failedAttempts = 3;
    saveRaw(failedOften);
    // The file at this path was never written, so the entry points at nothing on disk.
    UploadState missing;
    missing.filePath = files.filePath(QStringLiteral("deleted.bin"));
    missing.sessionURLString = QStringLiteral("https://upload.example/session/123");
    saveRaw(missing);
    // Two earlier failed queries are on record for `unanswered`, so this run's failure is its
    // third.
    writeBookkeeping({ { unanswered, 2 } });

    QVariantList refreshed;
    // Scopes the observer to this test. The handler collects the entries whose offsets were
    // refreshed.
    QObject context;
    NotificationCenter::defaultCenter().observe(AppNotificationNames::uploadManagerDidReconcilePersistedUploads(),
        &context, [&](const QVariantMap& info) { refreshed = info.value(QStringLiteral("entries")).toList(); });
    runTask(manager->reconcilePersistedUploads());

    EXPECT_EQ(state(live)->uploadedOffset, 2 * chunk);
    EXPECT_EQ(state(steady)->uploadedOffset, chunk);
    EXPECT_EQ(state(done)->uploadedOffset, size) << "a finished session means nothing is left to send";
    EXPECT_TRUE(state(noSession).has_value());
    EXPECT_FALSE(state(zombie).has_value());
    EXPECT_FALSE(state(missing.filePath).has_value());
    EXPECT_FALSE(state(unanswered).has_value()) << "the third failed query retires the entry";
    EXPECT_FALSE(state(ownCopy).has_value());
    EXPECT_FALSE(QFileInfo::exists(ownCopy));
    EXPECT_TRUE(QFileInfo::exists(lookalike)) << "a user's file was deleted";
    EXPECT_EQ(state(lookalike)->uploadedOffset, chunk);
    QStringList refreshedPaths;
    for (const QVariant& entry : refreshed)
        refreshedPaths.append(entry.toMap().value(QStringLiteral("filePath")).toString());
    refreshedPaths.sort();
    // Only entries whose offset changed are posted: `live` (chunk to 2*chunk), `done` (0 to size)
    // and `lookalike` (0 to chunk). `steady` is left out.
    QStringList expected { live, done, lookalike };
    expected.sort();
    EXPECT_EQ(refreshedPaths, expected);
    // The four removals are `zombie`, `missing`, `unanswered` and `ownCopy`, done as one batch.
    EXPECT_TRUE(loggedText().contains(QStringLiteral("reconcile: batched removed 4 zombie entries")));
}

TEST_F(DriveUploadManagerTest, ReconciliationWaitsForAnotherProvider)
{
    const QString path = localFile(QStringLiteral("other.bin"), chunk);
    // Saved at offset 5 while the server holds 0 bytes, so any reconciliation run would change it.
    saveState(path, openSession(patternBytes(chunk), 0), 5);
    // The active vault belongs to another provider, so reconciliation must do nothing: no
    // notification is posted and the offset stays at 5.
    ScopedPreference vault(QStringLiteral("vault.activeVaultUID"), QStringLiteral("dropbox_dbid:1"));
    bool posted = false;
    QObject context;
    NotificationCenter::defaultCenter().observe(AppNotificationNames::uploadManagerDidReconcilePersistedUploads(),
        &context, [&](const QVariantMap&) { posted = true; });
    runTask(manager->reconcilePersistedUploads());
    EXPECT_FALSE(posted);
    EXPECT_EQ(state(path)->uploadedOffset, 5);
}

TEST_F(DriveUploadManagerTest, ResumingFinishesLiveSessionsDropsDeadOnesAndReportsOnce)
{
    // The 7 extra bytes give a final part shorter than a chunk.
    const qint64 size = 3 * chunk + 7;
    const QString alive = localFile(QStringLiteral("alive.bin"), size, 1);
    const QString expired = localFile(QStringLiteral("expired.bin"), size, 2);
    const QString vanished = files.filePath(QStringLiteral("sub/vanished.bin"));
    saveState(alive, openSession(patternBytes(size, 1), chunk), chunk);
    saveState(expired, openSession(patternBytes(size, 2), chunk), chunk);
    // Expires the sessions opened so far, which then answer 404. That kills `expired`'s session.
    cloud.control("POST", QStringLiteral("/sessions/expire"), { { QStringLiteral("status"), 404 } });
    // `alive` gets a fresh session after the expiry, so only its upload can be finished.
    saveState(alive, openSession(patternBytes(size, 1), chunk), chunk);
    UploadState gone;
    gone.filePath = vanished;
    gone.sessionURLString = QStringLiteral("https://upload.example/session/123");
    saveRaw(gone);
    // One earlier failure on record for `alive`. After a successful resume it must be reset to 0.
    writeBookkeeping({ { alive, 1 } });
    const QStringList driveBefore = filesInDriveRoot();
    const qsizetype reportsBefore = ReportsStore::shared().reports().size();

    // A single resume pass runs over every stored entry that has a session.
    runTask(manager->resumeReconciledUploadsAsync(std::make_shared<FixedTokenProvider>(QStringList { token })));

    EXPECT_FALSE(state(alive).has_value());
    EXPECT_FALSE(state(expired).has_value()) << "a session that is gone is dropped, the file left to the next backup";
    EXPECT_TRUE(state(vanished).has_value()) << "a missing file keeps its entry";
    EXPECT_EQ(filesInDriveRoot(), driveBefore) << "a file was created outside its folder";
    EXPECT_EQ(bookkept(alive), 0);
    const std::optional<FileMapping> mapping = FileMappingStore::shared().mapping(alive);
    ASSERT_TRUE(mapping.has_value()) << "the report came before the mapping was saved";
    EXPECT_EQ(contentOf(mapping->driveFileID), patternBytes(size, 1));
    EXPECT_EQ(mapping->lastUploadedSize, size);

    // The report arrives asynchronously, so events are pumped until the store grows or the wait
    // times out.
    processEventsUntil([&] { return ReportsStore::shared().reports().size() > reportsBefore; });
    ASSERT_GT(ReportsStore::shared().reports().size(), reportsBefore);
    const BackupReport report = ReportsStore::shared().reports().first();
    EXPECT_FALSE(report.success());
    EXPECT_EQ(report.uploadedFileCount(), 1);
    // Both `expired` and the missing `vanished` count as failures, against one upload.
    EXPECT_EQ(report.failedFileCount(), 2);
    QStringList failed = report.failedFiles();
    failed.sort();
    QStringList expectedFailed { expired, vanished };
    expectedFailed.sort();
    EXPECT_EQ(failed, expectedFailed);
    QStringList folders = report.includedFolders();
    folders.sort();
    // The report's folders are the parent directories of the resumed entries, including `sub` for
    // the missing file.
    QStringList expectedFolders { files.path(), files.filePath(QStringLiteral("sub")) };
    expectedFolders.sort();
    EXPECT_EQ(folders, expectedFolders);
    EXPECT_EQ(report.notes(), QStringLiteral("Some resumed uploads failed"));
    EXPECT_EQ(report.kind(), ReportKind::backup);

    // Nothing with a session left: no report.
    ResumableUploadStateStore::shared().removeState(vanished);
    // With `vanished` removed, no entry is left, so no new report may appear.
    runTask(manager->resumeReconciledUploadsAsync(std::make_shared<FixedTokenProvider>(QStringList { token })));
    // Pumps events for the full 200 ms, so a report that was wrongly posted would have time to
    // land before the count is checked.
    processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(ReportsStore::shared().reports().size(), reportsBefore + 1);
}

TEST_F(DriveUploadManagerTest, ResumingWithEncryptionOnNeverOpensANewSession)
{
    // Encryption is turned on after a plaintext session was opened. The stored session is dropped,
    // and no replacement session is created.
    EncryptionOn encryption;
    const QString path = localFile(QStringLiteral("now-encrypted.bin"), 2 * chunk);
    saveState(path, openSession(patternBytes(2 * chunk), chunk), chunk);
    const int opened = requests(QStringLiteral("drive.upload.resumable.create"));
    runTask(manager->resumeReconciledUploadsAsync(std::make_shared<FixedTokenProvider>(QStringList { token })));
    EXPECT_FALSE(state(path).has_value());
    EXPECT_EQ(requests(QStringLiteral("drive.upload.resumable.create")), opened);
}

// Each case runs a scripted provider through `acquireAccessToken` and records the pauses between
// attempts.
TEST_F(DriveUploadManagerTest, TheAccessTokenIsAskedFourTimesAtMostWithOneRefresh)
{
    struct Case {
        const char* name;
        QStringList answers;
        bool refreshFails;
        std::optional<QString> token;
        int calls;
        std::vector<std::chrono::milliseconds> pauses;
    };
    // The pause after the first failure is 300ms when the refresh succeeds and 500ms when it
    // fails. The later pauses are 1000ms and 1500ms. An empty answer is a failure, but a blank " "
    // is accepted as a token.
    const std::vector<Case> cases {
        { "first answer", { QStringLiteral("t1") }, false, QStringLiteral("t1"), 1, {} },
        { "refresh helps", { QStringLiteral("<fail>"), QStringLiteral("t2") }, false, QStringLiteral("t2"), 2,
            { 300ms } },
        { "refresh fails too", { QStringLiteral("<fail>"), QStringLiteral("t2") }, true, QStringLiteral("t2"), 2,
            { 500ms } },
        { "never a token", { QString() }, false, std::nullopt, 4, { 300ms, 1000ms, 1500ms } },
        { "a blank is a token", { QStringLiteral(" ") }, false, QStringLiteral(" "), 1, {} },
        { "fourth time lucky",
            { QStringLiteral("<fail>"), QStringLiteral("<fail>"), QStringLiteral("<fail>"), QStringLiteral("t4") },
            true, QStringLiteral("t4"), 4, { 500ms, 1000ms, 1500ms } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sleeper for this case only, so `sleeps()` holds just this case's pauses.
        TestThreadSleeper pauses;
        auto tokens = std::make_shared<ScriptedTokenProvider>(c.answers, c.refreshFails);
        std::optional<QString> token;
        try {
            token = runTask(DriveUploadManager::acquireAccessToken(tokens));
        } catch (const Error& error) {
            // Only the case that keeps getting empty answers runs out of attempts here. It must
            // fail with "Empty token".
            if (c.answers.first().isEmpty()) {
                EXPECT_EQ(error.description(), QStringLiteral("Empty token"));
            }
        }
        EXPECT_EQ(token, c.token);
        EXPECT_EQ(tokens->calls, c.calls);
        // Refresh happens once at most, right after the first failed attempt, however many retries
        // follow.
        EXPECT_EQ(tokens->refreshes, c.calls > 1 ? 1 : 0);
        EXPECT_EQ(pauses.sleeps(), c.pauses);
    }
}

TEST_F(DriveUploadManagerTest, TheBackupRootIsRecordedFoundOrCreatedOnceForAllCallers)
{
    // Ids of the items in the account's hidden app-data space, where the backup root lives.
    const auto appDataFolders = [this] {
        QStringList ids;
        const QJsonObject tree
            = cloud.control("GET", QStringLiteral("/drive/accounts/%1/tree?space=appDataFolder").arg(adaEmail)).json();
        for (const QJsonValue& item : tree.value(QStringLiteral("children")).toArray())
            ids.append(item.toObject().value(QStringLiteral("id")).toString());
        return ids;
    };
    const auto folder = [](const QString& created) {
        return QJsonObject { { QStringLiteral("name"), QStringLiteral("TarnwickBackup") },
            { QStringLiteral("folder"), true }, { QStringLiteral("createdTime"), created } };
    };
    struct Case {
        const char* name;
        QJsonArray existing;
        // For three folders, the one with the earliest `createdTime` (2024-01-01, index 1) must be
        // adopted.
        int adopted; // index into `existing`, -1: a new folder
    };
    const std::vector<Case> cases {
        { "none yet", {}, -1 },
        { "one", { folder(QStringLiteral("2024-02-01T00:00:00Z")) }, 0 },
        { "three: the oldest",
            { folder(QStringLiteral("2024-03-01T00:00:00Z")), folder(QStringLiteral("2024-01-01T00:00:00Z")),
                folder(QStringLiteral("2024-02-01T00:00:00Z")) },
            1 },
    };
    int vault = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshCloud();
        // A different vault id in each case keeps one case's recorded root from being reused in
        // the next.
        ScopedPreference active(
            QStringLiteral("vault.activeVaultUID"), QStringLiteral("google_drive_root%1").arg(++vault));
        const QJsonArray seeded
            = c.existing.isEmpty() ? QJsonArray() : seed(QStringLiteral("appDataFolder"), c.existing);
        auto tokens = std::make_shared<FixedTokenProvider>(QStringList { token });
        const int listings = requests(QStringLiteral("drive.files.list"));

        std::vector<QCoro::Task<QString>> callers;
        // Ten calls start before any is awaited. All of them must share a single Drive listing and
        // receive the same id.
        for (int i = 0; i < 10; ++i)
            callers.push_back(manager->ensureTarnwickRoot(tokens));
        QStringList ids;
        for (QCoro::Task<QString>& caller : callers)
            ids.append(runTask(std::move(caller)));
        ids.removeDuplicates();
        ASSERT_EQ(ids.size(), 1) << "callers got different roots";
        EXPECT_EQ(requests(QStringLiteral("drive.files.list")) - listings, 1);
        // A newly created root lies in app data and is tagged with the `tarnwick_root` app
        // property.
        if (c.adopted < 0) {
            EXPECT_EQ(appDataFolders(), ids);
            EXPECT_EQ(storedItem(ids.first())
                          .value(QStringLiteral("appProperties"))
                          .toObject()
                          .value(QStringLiteral("tarnwick_root")),
                QStringLiteral("1"));
        } else {
            EXPECT_EQ(ids.first(), seeded.at(c.adopted).toObject().value(QStringLiteral("id")).toString());
            // Adopting an existing folder must not add another one.
            EXPECT_EQ(appDataFolders().size(), c.existing.size());
        }

        // Recorded: the next call asks Drive nothing, even once the folder is gone.
        FileMappingStore::shared().waitForBackgroundTasks();
        // The root is recorded as a folder row in the mapping store under a fixed key.
        const std::optional<FileMapping> row = FileMappingStore::shared().mapping(DriveUploadManager::tarnwickRootKey);
        ASSERT_TRUE(row.has_value());
        EXPECT_TRUE(row->isFolder);
        EXPECT_EQ(row->providerID, QStringLiteral("google_drive"));
        // Wipes the cloud, so any request to Drive would now fail or find nothing. The unchanged
        // request counters prove the recorded id was returned without asking.
        freshCloud();
        const QJsonObject before = cloud.counters().value(QStringLiteral("requests")).toObject();
        EXPECT_EQ(runTask(manager->ensureTarnwickRoot(tokens)), ids.first());
        EXPECT_EQ(cloud.counters().value(QStringLiteral("requests")).toObject(), before);
    }
    EXPECT_TRUE(loggedText().contains(QStringLiteral("ensureTarnwickRoot: multiple existing folders (3) — adopting "
                                                     "oldest id=")));
}

TEST_F(DriveUploadManagerTest, AFailedRootSearchIsAnErrorAndNeverASecondRoot)
{
    // A seeded root exists, but the search for it fails with a 500.
    ScopedPreference active(QStringLiteral("vault.activeVaultUID"), QStringLiteral("google_drive_searchfails"));
    seed(QStringLiteral("appDataFolder"),
        { QJsonObject {
            { QStringLiteral("name"), QStringLiteral("TarnwickBackup") }, { QStringLiteral("folder"), true } } });
    auto tokens = std::make_shared<FixedTokenProvider>(QStringList { token });
    failNext(QStringLiteral("GET"), QStringLiteral("/drive/v3/files"), 500);
    // The failed search surfaces as an error, and no folder is created. Otherwise a second root
    // could appear next to the existing one.
    EXPECT_THROW(runTask(manager->ensureTarnwickRoot(tokens)), DriveAPIError);
    EXPECT_EQ(requests(QStringLiteral("drive.files.create")), 0);

    // A token failure also surfaces as an error.
    auto failing = std::make_shared<ScriptedTokenProvider>(QStringList { QStringLiteral("<fail>") }, false);
    EXPECT_THROW(runTask(manager->ensureTarnwickRoot(failing)), Error);
    // The next call with a working token finds the seeded folder without creating one, which shows
    // the failed calls recorded nothing.
    EXPECT_FALSE(runTask(manager->ensureTarnwickRoot(tokens)).isEmpty()) << "a failed lookup leaves no stale entry";
    EXPECT_EQ(requests(QStringLiteral("drive.files.create")), 0);
}

TEST_F(DriveUploadManagerTest, TheExportCopiesTheTreeInsideDriveLevelByLevel)
{
    const auto file = [](const QString& name) {
        return QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("content"), name } };
    };
    // The source in app data is "Photos" holding `a.jpg`, a "2024" folder with `b.jpg`, and
    // `c.jpg`.
    const QJsonArray source = seed(QStringLiteral("appDataFolder"),
        { QJsonObject { { QStringLiteral("name"), QStringLiteral("Photos") }, { QStringLiteral("folder"), true },
            { QStringLiteral("children"),
                QJsonArray { file(QStringLiteral("a.jpg")),
                    QJsonObject { { QStringLiteral("name"), QStringLiteral("2024") },
                        { QStringLiteral("folder"), true },
                        { QStringLiteral("children"), QJsonArray { file(QStringLiteral("b.jpg")) } } },
                    file(QStringLiteral("c.jpg")) } } } });
    const QString sourceID = source.at(0).toObject().value(QStringLiteral("id")).toString();
    auto tokens = std::make_shared<FixedTokenProvider>(QStringList { token });

    // With no destination given, the copy is expected at the top level of the account's Drive,
    // which is where it is searched for below.
    const QString copy = runTask(manager->exportFolderServerSide(sourceID, std::nullopt, tokens));
    const QJsonObject tree = cloud.control("GET", QStringLiteral("/drive/accounts/%1/tree").arg(adaEmail)).json();
    QJsonObject exported;
    for (const QJsonValue& item : tree.value(QStringLiteral("children")).toArray()) {
        if (item.toObject().value(QStringLiteral("id")).toString() == copy)
            exported = item.toObject();
    }
    EXPECT_EQ(exported.value(QStringLiteral("name")), QStringLiteral("Photos"));
    QStringList names;
    for (const QJsonValue& child : exported.value(QStringLiteral("children")).toArray()) {
        names.append(child.toObject().value(QStringLiteral("name")).toString());
        if (child.toObject().value(QStringLiteral("name")) == QStringLiteral("2024")) {
            EXPECT_EQ(child.toObject().value(QStringLiteral("children")).toArray().size(), 1);
        }
    }
    names.sort();
    EXPECT_EQ(names, (QStringList { QStringLiteral("2024"), QStringLiteral("a.jpg"), QStringLiteral("c.jpg") }));

    // The third copy fails: the first two stay, the error comes back, nothing after it is tried.
    failNext(QStringLiteral("POST"), QStringLiteral("/drive/v3/files/*/copy"), 500);
    const int copies = requests(QStringLiteral("drive.files.copy"));
    // Exports again into the first copy. The failing copy must stop the walk, so exactly one copy
    // request is counted.
    EXPECT_THROW(runTask(manager->exportFolderServerSide(sourceID, copy, tokens)), DriveAPIError);
    EXPECT_EQ(requests(QStringLiteral("drive.files.copy")) - copies, 1);

    // The source's metadata lookup answers 404. The error keeps that status, and no folder is
    // created for a source that is not there.
    failNext(QStringLiteral("GET"), QStringLiteral("/drive/v3/files/*"), 404);
    const int folders = requests(QStringLiteral("drive.files.create"));
    try {
        runTask(manager->exportFolderServerSide(QStringLiteral("missing"), std::nullopt, tokens));
        ADD_FAILURE() << "a missing source was exported";
    } catch (const DriveAPIError& error) {
        EXPECT_EQ(error.status(), 404);
    }
    EXPECT_EQ(requests(QStringLiteral("drive.files.create")), folders);
}

} // namespace
} // namespace tarnwick::test
