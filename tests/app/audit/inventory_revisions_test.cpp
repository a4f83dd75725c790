#include "app/audit/jobs/audit_engine_services.h"
#include "app/audit/jobs/backup_audit_inventory_collector.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/jobs/backup_audit_report_generation_error.h"
#include "app/engine/errors/http_status_error.h"
#include "tests/app/audit/support/audit_test_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"

#include <QDir>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono_literals;
using Store = BackupAuditJobSidecarStore;
using Collector = BackupAuditInventoryCollector;

namespace {

const QDateTime cutoff(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());

class RevisionsTest : public test::AuditTest {
protected:
    RevisionsTest() { QDir().mkpath(directory); }

    std::shared_ptr<Collector> collector(std::chrono::milliseconds timeout = Collector::defaultRequestTimeout)
    {
        return makeCollector(directory, cutoff,
            { BackupAuditBookmarkCatalog::Entry { QStringLiteral("Backup"), QString() } }, task, timeout);
    }

    // Files "file-0" … journalled as discovered, each with the given revisions.
    void discovered(
        int count, QList<FileRevision> revisions = { test::revision(QStringLiteral("r"), "2025-01-01T00:00:00Z") })
    {
        for (int index = 0; index < count; ++index) {
            const QString id = QStringLiteral("file-%1").arg(index);
            driver->revisions.insert(id, revisions);
            Store::appendDiscoveredFile(
                BackupAuditDiscoveredFile { id, id + QStringLiteral(".txt"), QStringLiteral("Backup") },
                Store::fileIn(directory, Store::discoveredFilesName));
        }
        state.discoveredFileCount += count;
    }

    BackupAuditJobState fetch(
        std::chrono::milliseconds timeout = Collector::defaultRequestTimeout, Collector::IsCancelled isCancelled = {})
    {
        return test::runTask(collector(timeout)->fetchRevisions(
            state, frozenURL, std::move(isCancelled), {},
            [this](int done, int total, const std::optional<QDateTime>&) {
                progress.append({ done, total });
            },
            [this](const BackupAuditJobState&) { ++checkpoints; }));
    }

    QList<BackupAuditFrozenRevisionRow> rows() const { return Store::readFrozenRows(frozenURL); }

    const QString directory = env.path(QStringLiteral("job"));
    const QString frozenURL = Store::fileIn(directory, Store::frozenInventoryName);
    BackupAuditJobState state = BackupAuditJobState::newJob(QStringLiteral("JOB"), cutoff, std::nullopt);
    CancellationToken task;
    QList<std::pair<int, int>> progress;
    int checkpoints = 0;
    test::FakeClock clock { cutoff };
};

} // namespace

TEST_F(RevisionsTest, NoDiscoveredFilesEndsAtOnce)
{
    const qsizetype mark = logMark();
    const BackupAuditJobState done = fetch();
    EXPECT_EQ(done.phase, BackupAuditJobPhase::assembling);
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_EQ(checkpoints, 0);
    EXPECT_FALSE(logSince(mark).contains(QStringLiteral("revisions")));
}

TEST_F(RevisionsTest, FilesGoInBatchesOfSixRunningTogether)
{
    discovered(13);
    for (int index = 0; index < 13; ++index)
        driver->delays.insert(QStringLiteral("file-%1").arg(index), 30ms);
    const qsizetype mark = logMark();
    const BackupAuditJobState done = fetch();
    EXPECT_EQ(progress, (QList<std::pair<int, int>> { { 6, 13 }, { 12, 13 }, { 13, 13 } }));
    // Progress after every batch; a checkpoint only after 500 files or 30 seconds.
    EXPECT_EQ(checkpoints, 0);
    EXPECT_EQ(driver->peakInFlight, 6);
    EXPECT_EQ(done.completedRevisionFileCount, 13);
    EXPECT_EQ(logSince(mark).count(QStringLiteral("[INFO] [BackupAuditReport] revisions ")), 3);
    EXPECT_TRUE(logSince(mark).contains(QStringLiteral("revisions 13/13 job JOB")));
}

// A checkpoint writes and syncs "job.json": after every batch it cost more than the batch itself in a large job.
TEST_F(RevisionsTest, ACheckpointFollowsEvery500FilesOr30Seconds)
{
    struct Case {
        const char* label;
        int files;
        int secondsPerRequest;
        int checkpoints;
    };
    const std::vector<Case> cases {
        { "a few files, quickly", 13, 0, 0 },
        { "1,200 files, quickly: after the batches that reach 500 and 1,000 more", 1200, 0, 2 },
        { "30 files, 2 s a request: after the batch that reaches 30 s", 30, 2, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(directory).removeRecursively();
        QDir().mkpath(directory);
        state = BackupAuditJobState::newJob(QStringLiteral("JOB"), cutoff, std::nullopt);
        clock.set(cutoff);
        checkpoints = 0;
        discovered(c.files);
        driver->beforeRequest
            = [this, &c](const QString&, const QString&) { clock.advance(std::chrono::seconds(c.secondsPerRequest)); };
        const BackupAuditJobState done = fetch();
        EXPECT_EQ(done.completedRevisionFileCount, c.files);
        EXPECT_EQ(checkpoints, c.checkpoints);
        EXPECT_EQ(Store::readCompletedFileIDs(directory).size(), c.files);
    }
}

TEST_F(RevisionsTest, EachFileIsFetchedOncePerJob)
{
    discovered(3);
    Store::appendDiscoveredFile(
        BackupAuditDiscoveredFile { QStringLiteral("file-0"), QStringLiteral("again"), QStringLiteral("Backup") },
        Store::fileIn(directory, Store::discoveredFilesName));
    Store::appendLine(QStringLiteral("file-1\n"), Store::fileIn(directory, Store::completedFilesName));
    fetch();
    EXPECT_EQ(driver->revisionFiles, (QStringList { QStringLiteral("file-0"), QStringLiteral("file-2") }));
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(RevisionsTest, OnlyRevisionsAtOrBeforeTheCutoffAreFrozenAndNumbered)
{
    discovered(1,
        {
            test::revision(QStringLiteral("after"), "2026-01-15T12:00:01Z"),
            test::revision(QStringLiteral("at"), "2026-01-15T12:00:00Z", 20),
            test::revision(QStringLiteral("no-time"), nullptr),
            test::revision(QStringLiteral("bad-time"), "yesterday"),
            test::revision(QStringLiteral("before"), "2026-01-01T08:00:00.750+01:00", 10, QStringLiteral("orig.txt")),
            test::revision(QStringLiteral("same-a"), "2025-06-01T00:00:00Z"),
            test::revision(QStringLiteral("same-b"), "2025-06-01T00:00:00Z"),
        });
    fetch();
    QStringList frozen;
    for (const BackupAuditFrozenRevisionRow& row : rows())
        frozen.append(row.revisionID + u'=' + row.versionLabel + u'@' + row.revisionTimestamp.toString(Qt::ISODate));
    EXPECT_EQ(frozen,
        (QStringList { QStringLiteral("at=Version 4@2026-01-15T12:00:00Z"),
            QStringLiteral("before=Version 3@2026-01-01T07:00:00Z"),
            QStringLiteral("same-a=Version 2@2025-06-01T00:00:00Z"),
            QStringLiteral("same-b=Version 1@2025-06-01T00:00:00Z") }));
    // Without a mapping row: the first kept revision in listing order names the file.
    EXPECT_EQ(rows().first().displayName, QStringLiteral("file-0.txt"));
    EXPECT_EQ(rows().first().encryption, BackupAuditEncryptionDisplay::unknown);
    EXPECT_FALSE(rows().first().fileIdentifier);
}

TEST_F(RevisionsTest, TheMappingRowNamesTheFileAndSaysWhetherItIsEncrypted)
{
    discovered(2, { test::revision(QStringLiteral("r"), "2025-01-01T00:00:00Z", 1, QStringLiteral("orig.txt")) });
    FileMapping mapping;
    mapping.canonicalPath = QStringLiteral("/Users/u/Docs/a.txt");
    mapping.isEncrypted = false;
    mappings.insert(QStringLiteral("file-0"), mapping);
    fetch();
    const QList<BackupAuditFrozenRevisionRow> frozen = rows();
    ASSERT_EQ(frozen.size(), 2);
    const auto& mapped = frozen[0].remoteFileID == u"file-0" ? frozen[0] : frozen[1];
    const auto& unmapped = frozen[0].remoteFileID == u"file-0" ? frozen[1] : frozen[0];
    EXPECT_EQ(mapped.displayName, QStringLiteral("a.txt"));
    EXPECT_EQ(mapped.fileIdentifier, QStringLiteral("/Users/u/Docs/a.txt"));
    EXPECT_EQ(mapped.encryption, BackupAuditEncryptionDisplay::notEncrypted);
    EXPECT_EQ(unmapped.displayName, QStringLiteral("orig.txt"));
}

TEST_F(RevisionsTest, AFileOverItsTimeLimitIsGivenUpAndTheBatchGoesOn)
{
    discovered(3);
    driver->delays.insert(QStringLiteral("file-1"), 1500ms);
    const qsizetype mark = logMark();
    const BackupAuditJobState done = fetch(200ms);
    EXPECT_EQ(done.failedFileCount, 1);
    EXPECT_EQ(done.completedRevisionFileCount, 3);
    EXPECT_EQ(rows().size(), 2);
    EXPECT_TRUE(Store::readCompletedFileIDs(directory).contains(QStringLiteral("file-1")));
    EXPECT_TRUE(test::readFile(Store::fileIn(directory, Store::failedFilesName)).contains("The request timed out."));
    EXPECT_TRUE(logSince(mark).contains(QStringLiteral("[WARN] [BackupAuditReport] skipped file file-1: ")));
}

TEST_F(RevisionsTest, AFileTheProviderDoesNotHaveIsGivenUpNotRetriedForEver)
{
    discovered(2);
    driver->revisions.remove(QStringLiteral("file-0"));
    const BackupAuditJobState done = fetch();
    EXPECT_EQ(done.failedFileCount, 1);
    EXPECT_EQ(done.phase, BackupAuditJobPhase::assembling);
    EXPECT_EQ(Store::readCompletedFileIDs(directory).size(), 2);
}

TEST_F(RevisionsTest, ARetryableFailureRecordsTheOthersAndResumesWithTheFailedFile)
{
    discovered(8);
    driver->failures.insert(QStringLiteral("file-2"), [] { throw HTTPStatusError(503); });
    EXPECT_THROW(fetch(), HTTPStatusError);
    EXPECT_EQ(checkpoints, 0);
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_EQ(Store::readCompletedFileIDs(directory).size(), 5);

    driver->failures.clear();
    driver->revisionFiles.clear();
    fetch();
    EXPECT_EQ(driver->revisionFiles,
        (QStringList { QStringLiteral("file-2"), QStringLiteral("file-6"), QStringLiteral("file-7") }));
    EXPECT_EQ(rows().size(), 8);
}

TEST_F(RevisionsTest, RowsFrozenBeforeACrashAreNotWrittenAgain)
{
    discovered(2,
        { test::revision(QStringLiteral("r1"), "2025-01-01T00:00:00Z"),
            test::revision(QStringLiteral("r2"), "2025-02-01T00:00:00Z") });
    // The crashed run wrote file-0's rows (the second one cut short) but not its completed mark.
    test::runTask(collector()->fetchRevisions(state, frozenURL, {}, {}, {}, {}));
    const QList<QByteArray> lines = Store::readLines(frozenURL);
    ASSERT_EQ(lines.size(), 4);
    test::writeFile(frozenURL, lines[0] + '\n' + lines[1].left(20));
    test::writeFile(Store::fileIn(directory, Store::completedFilesName), "");

    fetch();
    const QList<BackupAuditFrozenRevisionRow> frozen = rows();
    QSet<QString> keys;
    for (const BackupAuditFrozenRevisionRow& row : frozen)
        keys.insert(row.revisionKey());
    EXPECT_EQ(frozen.size(), 4);
    EXPECT_EQ(keys.size(), 4);
}

TEST_F(RevisionsTest, ACancelRequestDuringABatchStopsAtTheNextOne)
{
    discovered(8);
    bool cancelRequested = false;
    driver->beforeRequest = [&](const QString&, const QString&) { cancelRequested = true; };
    try {
        fetch(Collector::defaultRequestTimeout, [&] { return cancelRequested; });
        FAIL() << "no error";
    } catch (const BackupAuditReportGenerationError& error) {
        EXPECT_EQ(error.errorCase(), BackupAuditReportGenerationError::Case::cancelled);
    }
    // The first file of the first batch was already under way and is recorded; the others found the request.
    EXPECT_EQ(driver->revisionRequests, 1);
    EXPECT_EQ(rows().size(), 1);
}
