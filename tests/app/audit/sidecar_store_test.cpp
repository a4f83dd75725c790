#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/records/audit_json.h"
#include "app/audit/settings/audit_report_settings.h"
#include "core/scheduler/audit_job_folder.h"
#include "tests/app/audit/support/audit_test_fixture.h"
#include "tests/support/fake_clock.h"

#include <QDir>
#include <QFile>

#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarnwick;
using Store = BackupAuditJobSidecarStore;

namespace {

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::utc());
}

QByteArray discoveredLine(const char* id)
{
    return AuditJson::compact(
               BackupAuditDiscoveredFile { QString::fromLatin1(id), QStringLiteral("n"), QStringLiteral("Backup") }
                   .toJson())
        + '\n';
}

class SidecarStoreTest : public test::AuditTest {
protected:
    QString makeJob(const QString& name, const BackupAuditJobState& state)
    {
        const QString directory = store().inProgressDirectoryURL() + u'/' + name;
        QDir().mkpath(directory);
        Store::saveJobState(state, directory);
        return directory;
    }

    BackupAuditJobState state(BackupAuditJobPhase phase, const QDateTime& started = utc(2026, 1, 1))
    {
        BackupAuditJobState made = BackupAuditJobState::newJob(QStringLiteral("JOB"), started, std::nullopt);
        made.phase = phase;
        return made;
    }

    test::FakeClock clock { utc(2026, 1, 15, 12, 0) };
};

} // namespace

TEST_F(SidecarStoreTest, ReadingKeepsExactlyTheNonEmptyLines)
{
    const QString file = env.path(QStringLiteral("lines.jsonl"));
    const std::vector<std::pair<QByteArray, QList<QByteArray>>> cases = {
        { "a\n\n\nb\n", { "a", "b" } },
        { "a\nb", { "a", "b" } },
        { "\n\n", {} },
        { "a\r\nb\n", { "a\r\nb" } },
    };
    for (const auto& [contents, expected] : cases) {
        SCOPED_TRACE(contents.toStdString());
        test::writeFile(file, contents);
        EXPECT_EQ(Store::readLines(file), expected);
    }
    EXPECT_TRUE(Store::readLines(env.path(QStringLiteral("missing.jsonl"))).isEmpty());
}

TEST_F(SidecarStoreTest, AnAppendAfterATornLineKeepsTheNewRecordWhole)
{
    const QString directory = env.path(QStringLiteral("job"));
    const QString journal = Store::fileIn(directory, Store::discoveredFilesName);
    // The crash cut the third record short in the middle of a multi-byte character.
    QByteArray torn = discoveredLine("first") + discoveredLine("second");
    torn += QByteArray("{\"remoteFileID\":\"cut\xC3", 20);
    test::writeFile(journal, torn);

    Store::appendDiscoveredFile(
        BackupAuditDiscoveredFile { QStringLiteral("third"), QStringLiteral("n"), QStringLiteral("Backup") }, journal);
    EXPECT_EQ(Store::readDiscoveredFileIDs(directory),
        (QSet<QString> { QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third") }));

    // Plain id journals likewise: the cut id stays on its own line.
    const QString completed = Store::fileIn(directory, Store::completedFilesName);
    test::writeFile(completed, "a\nb\nc-cut");
    Store::appendLine(QStringLiteral("d\n"), completed);
    EXPECT_EQ(test::readFile(completed), QByteArray("a\nb\nc-cut\nd\n"));
    EXPECT_TRUE(Store::readCompletedFileIDs(directory).contains(QStringLiteral("d")));
}

TEST_F(SidecarStoreTest, JobStateIsReplacedWholeAndItsCountersComeFromTheJournals)
{
    const QString directory = makeJob(QStringLiteral("JOB"), state(BackupAuditJobPhase::fetchingRevisions));
    EXPECT_FALSE(QFile::exists(Store::fileIn(directory, Store::jobTemporaryFileName)));
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(Store::fileIn(directory, Store::jobFileName)).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Nothing journalled: the stored counters stay.
    BackupAuditJobState saved = state(BackupAuditJobPhase::fetchingRevisions);
    saved.discoveredFileCount = 9;
    saved.completedRevisionFileCount = 4;
    saved.failedFileCount = 1;
    Store::saveJobState(saved, directory);
    std::optional<BackupAuditJobState> loaded = Store::loadJobState(directory);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->discoveredFileCount, 9);
    EXPECT_EQ(loaded->lastCheckpointAt, clock.now());

    // Journals correct them: a repeated completed id counts once, a repeated failure twice, a cut line not at all.
    test::writeFile(Store::fileIn(directory, Store::discoveredFilesName),
        discoveredLine("a") + discoveredLine("b") + discoveredLine("a") + "{\"remoteFileID\":\"c");
    test::writeFile(Store::fileIn(directory, Store::completedFilesName), "a\na\n");
    test::writeFile(Store::fileIn(directory, Store::failedFilesName), "x\nx\n");
    loaded = Store::loadJobState(directory);
    EXPECT_EQ(loaded->discoveredFileCount, 2);
    EXPECT_EQ(loaded->completedRevisionFileCount, 1);
    EXPECT_EQ(loaded->failedFileCount, 2);
}

// The schedule tick, the stall watchdog and the settings screen look for the waiting job every minute or more
// often. Reading a large job's journals for that took most of a second on the main thread: they take the counters
// of the last checkpoint, and only a run that resumes the job reads the journals.
TEST_F(SidecarStoreTest, FindingTheWaitingJobReadsItsStateFileAlone)
{
    BackupAuditJobState saved = state(BackupAuditJobPhase::paused);
    saved.discoveredFileCount = 9;
    saved.completedRevisionFileCount = 4;
    const QString directory = makeJob(QStringLiteral("JOB"), saved);
    test::writeFile(Store::fileIn(directory, Store::discoveredFilesName), discoveredLine("a") + discoveredLine("b"));
    test::writeFile(Store::fileIn(directory, Store::completedFilesName), "a\n");

    const std::optional<Store::Job> waiting = Store::inProgressJob(store());
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->state.discoveredFileCount, 9);
    EXPECT_EQ(waiting->state.completedRevisionFileCount, 4);
    EXPECT_EQ(Store::readJobState(directory)->discoveredFileCount, 9);
    EXPECT_EQ(Store::loadJobState(directory)->discoveredFileCount, 2);
}

TEST_F(SidecarStoreTest, SavingLeavesTheCallersStateAndDropsListsOfTheCurrentLayout)
{
    BackupAuditJobState current = state(BackupAuditJobPhase::discoveringFiles);
    current.completedFileIDs = { QStringLiteral("x") };
    current.lastCheckpointAt = utc(2025, 1, 1);
    const QString directory = makeJob(QStringLiteral("JOB"), current);
    EXPECT_EQ(current.completedFileIDs, QStringList { QStringLiteral("x") });
    EXPECT_EQ(current.lastCheckpointAt, utc(2025, 1, 1));
    const QByteArray written = test::readFile(Store::fileIn(directory, Store::jobFileName));
    EXPECT_FALSE(written.contains("completedFileIDs"));
}

TEST_F(SidecarStoreTest, TheNewestResumableJobIsInProgress)
{
    clock.set(utc(2026, 1, 10));
    makeJob(QStringLiteral("older"), state(BackupAuditJobPhase::paused));
    clock.set(utc(2026, 1, 12));
    const QString newer = makeJob(QStringLiteral("newer"), state(BackupAuditJobPhase::fetchingRevisions));
    clock.set(utc(2026, 1, 14));
    makeJob(QStringLiteral("completed"), state(BackupAuditJobPhase::completed));
    makeJob(QStringLiteral("cancelled"), state(BackupAuditJobPhase::cancelled));
    QDir().mkpath(store().inProgressDirectoryURL() + QStringLiteral("/no-job-file"));
    makeJob(QStringLiteral(".hidden"), state(BackupAuditJobPhase::paused));

    std::optional<Store::Job> job = Store::inProgressJob(store());
    ASSERT_TRUE(job);
    EXPECT_EQ(job->directory, newer);

    // A job interrupted while its report was being put together is picked up again.
    clock.set(utc(2026, 1, 15));
    const QString assembling = makeJob(QStringLiteral("assembling"), state(BackupAuditJobPhase::assembling));
    EXPECT_EQ(Store::inProgressJob(store())->directory, assembling);
    EXPECT_TRUE(AuditJobFolder::isResumablePhase(QStringLiteral("assembling")));
    EXPECT_FALSE(AuditJobFolder::isResumablePhase(QStringLiteral("Paused")));
}

TEST_F(SidecarStoreTest, APausedJobIsStaleAfterTheGivenDays)
{
    struct Case {
        const char* label;
        BackupAuditJobPhase phase;
        std::optional<QDateTime> checkpoint;
        QDateTime started;
        bool stale;
    };
    const QDateTime now = utc(2026, 3, 1, 12, 0);
    const std::vector<Case> cases = {
        { "checkpoint 31 days old", BackupAuditJobPhase::paused, now.addDays(-31), now.addDays(-40), true },
        { "checkpoint 29 days old", BackupAuditJobPhase::paused, now.addDays(-29), now.addDays(-40), false },
        { "no checkpoint, started 31 days ago", BackupAuditJobPhase::paused, std::nullopt, now.addDays(-31), true },
        { "discovering, however old", BackupAuditJobPhase::discoveringFiles, now.addDays(-90), now.addDays(-90),
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(store().inProgressDirectoryURL()).removeRecursively();
        BackupAuditJobState job = state(c.phase, c.started);
        job.lastCheckpointAt = c.checkpoint;
        const QString directory = store().inProgressDirectoryURL() + QStringLiteral("/JOB");
        QDir().mkpath(directory);
        test::writeFile(Store::fileIn(directory, Store::jobFileName), AuditJson::compact(job.toJson()));
        clock.set(now);
        EXPECT_EQ(Store::stalePausedJob(30, store()).has_value(), c.stale);
    }
}

TEST_F(SidecarStoreTest, LegacyMigrationMovesTheListsIntoJournals)
{
    BackupAuditJobState legacy = state(BackupAuditJobPhase::fetchingRevisions);
    legacy.storageVersion = 1;
    legacy.discoveredFiles
        = { BackupAuditDiscoveredFile { QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("B") },
              BackupAuditDiscoveredFile { QStringLiteral("b"), QStringLiteral("b"), QStringLiteral("B") } };
    legacy.completedFileIDs = { QStringLiteral("a") };
    legacy.failedFileIDs = QStringList { QStringLiteral("b") };
    legacy.pendingFileIDs = { QStringLiteral("b") };
    legacy.completedFolderIDs = { QStringLiteral("root") };
    const QString directory = makeJob(QStringLiteral("JOB"), legacy);
    // The legacy layout keeps its lists when saved.
    EXPECT_TRUE(test::readFile(Store::fileIn(directory, Store::jobFileName)).contains("discoveredFiles"));

    Store::migrateLegacyJobState(legacy, directory);
    EXPECT_EQ(legacy.storageVersion, 2);
    EXPECT_TRUE(legacy.discoveredFiles.isEmpty());
    EXPECT_FALSE(legacy.failedFileIDs);
    EXPECT_EQ(legacy.completedFolderIDs, QStringList { QStringLiteral("root") });
    EXPECT_EQ(Store::readDiscoveredFileIDs(directory), (QSet<QString> { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(Store::readCompletedFileIDs(directory), QSet<QString> { QStringLiteral("a") });
    EXPECT_EQ(test::readFile(Store::fileIn(directory, Store::foldersDoneName)), QByteArray("root\n"));
    const QList<QByteArray> failures = Store::readLines(Store::fileIn(directory, Store::failedFilesName));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.first().contains("Migrated from legacy job state"));
    const std::optional<BackupAuditJobState> reloaded = Store::loadJobState(directory);
    EXPECT_EQ(reloaded->storageVersion, 2);
    EXPECT_EQ(reloaded->discoveredFileCount, 2);
    EXPECT_EQ(reloaded->failedFileCount, 1);
}

TEST_F(SidecarStoreTest, ProgressTextFollowsThePhase)
{
    BackupAuditJobState job = state(BackupAuditJobPhase::discoveringFiles);
    job.completedFolderIDs = { QStringLiteral("a"), QStringLiteral("b") };
    job.discoveredFileCount = 12;
    Store::publishGenerationProgress(job);
    EXPECT_EQ(AuditReportSettings::generationPhase(), QStringLiteral("Discovering files (2 folders, 12 files)…"));
    EXPECT_FALSE(AuditReportSettings::generationRevisionDone());

    job.phase = BackupAuditJobPhase::fetchingRevisions;
    job.completedRevisionFileCount = 5;
    Store::publishGenerationProgress(job);
    EXPECT_FALSE(AuditReportSettings::generationPhase());
    EXPECT_EQ(AuditReportSettings::generationRevisionDone(), 5);
    EXPECT_EQ(AuditReportSettings::generationRevisionTotal(), 12);

    job.phase = BackupAuditJobPhase::paused;
    Store::publishGenerationProgress(job);
    EXPECT_TRUE(AuditReportSettings::generationPhase()->startsWith(QStringLiteral("Paused — resumes automatically")));
    EXPECT_FALSE(AuditReportSettings::generationRevisionDone());
}
