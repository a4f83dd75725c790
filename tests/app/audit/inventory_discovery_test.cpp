#include "app/audit/jobs/audit_engine_services.h"
#include "app/audit/jobs/backup_audit_inventory_collector.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/jobs/backup_audit_report_generation_error.h"
#include "app/engine/errors/http_status_error.h"
#include "tests/app/audit/support/audit_test_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace std::chrono_literals;
using Store = BackupAuditJobSidecarStore;
using Collector = BackupAuditInventoryCollector;

namespace {

const QDateTime cutoff(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());

class DiscoveryTest : public test::AuditTest {
protected:
    DiscoveryTest() { QDir().mkpath(directory); }

    std::shared_ptr<Collector> collector(std::chrono::milliseconds timeout = Collector::defaultRequestTimeout)
    {
        return makeCollector(directory, cutoff,
            { BackupAuditBookmarkCatalog::Entry { QStringLiteral("Docs"), QStringLiteral("/home/u/Docs") } }, task,
            timeout);
    }

    BackupAuditJobState discover(BackupAuditJobState state, Collector::Checkpoint checkpoint = {},
        Collector::IsCancelled isCancelled = {}, std::chrono::milliseconds timeout = Collector::defaultRequestTimeout)
    {
        return test::runTask(
            collector(timeout)->discoverFiles(std::move(state), std::move(isCancelled), {}, std::move(checkpoint)));
    }

    BackupAuditJobState newState() const
    {
        return BackupAuditJobState::newJob(QStringLiteral("JOB"), cutoff, std::nullopt);
    }

    QStringList journalIDs() const
    {
        QStringList ids;
        for (const QByteArray& line : Store::readLines(Store::fileIn(directory, Store::discoveredFilesName)))
            ids.append(QJsonDocument::fromJson(line).object().value(QStringLiteral("remoteFileID")).toString());
        return ids;
    }

    const QString directory = env.path(QStringLiteral("job"));
    CancellationToken task;
    test::FakeClock clock { cutoff };
};

} // namespace

TEST_F(DiscoveryTest, AnEmptyRootIsListedOnce)
{
    driver->children.insert(driver->rootID, {});
    const BackupAuditJobState state = discover(newState());
    EXPECT_EQ(driver->listRequests, 1);
    EXPECT_EQ(state.completedFolderIDs, QStringList { driver->rootID });
    EXPECT_TRUE(state.pendingFolderIDs.isEmpty());
    EXPECT_EQ(state.discoveredFileCount, 0);
    EXPECT_EQ(state.phase, BackupAuditJobPhase::discoveringFiles);
    EXPECT_EQ(test::readFile(Store::fileIn(directory, Store::foldersDoneName)), QByteArray("root\n"));
}

TEST_F(DiscoveryTest, NoBackupRootFailsWithoutListing)
{
    driver->hasRoot = false;
    try {
        discover(newState());
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), 401);
        EXPECT_EQ(error.description(), QStringLiteral("Storage provider not connected or backup root not found."));
    }
    EXPECT_EQ(driver->listRequests, 0);
}

TEST_F(DiscoveryTest, EveryFileOnceBreadthFirstWithItsRoot)
{
    driver->children.insert(driver->rootID, {});
    const QString a = driver->addFolder(driver->rootID, QStringLiteral("A"), QStringLiteral("A"));
    const QString b = driver->addFolder(driver->rootID, QStringLiteral("B"), QStringLiteral("B"));
    const QString deep = driver->addFolder(a, QStringLiteral("deep"), QStringLiteral("deep"));
    // Listed by two parents.
    driver->children[b].append(driver->children[a].first());
    driver->addFile(driver->rootID, QStringLiteral("top"), QStringLiteral("top.txt"), {});
    driver->addFile(deep, QStringLiteral("mapped"), QStringLiteral("cloud name.txt"), {});
    driver->addFile(b, QStringLiteral("twice"), QStringLiteral("twice.txt"), {});
    driver->children[deep].append(driver->children[b].last());
    FileMapping mapping;
    mapping.canonicalPath = QStringLiteral("/home/u/Docs/x/local.txt");
    mappings.insert(QStringLiteral("mapped"), mapping);

    const BackupAuditJobState state = discover(newState());
    EXPECT_EQ(driver->listedFolders, (QStringList { driver->rootID, a, b, deep }));
    EXPECT_EQ(journalIDs(), (QStringList { QStringLiteral("top"), QStringLiteral("twice"), QStringLiteral("mapped") }));
    EXPECT_EQ(state.discoveredFileCount, 3);
    const QList<QByteArray> lines = Store::readLines(Store::fileIn(directory, Store::discoveredFilesName));
    EXPECT_TRUE(lines.at(2).contains("\"bookmarkName\":\"Docs\"")) << lines.at(2).toStdString();
    EXPECT_TRUE(lines.at(2).contains("\"cloudName\":\"cloud name.txt\""));
    EXPECT_TRUE(lines.at(0).contains("\"bookmarkName\":\"Backup\""));
}

TEST_F(DiscoveryTest, CheckpointsAfterTwentyFiveFoldersFiveHundredFilesOrThirtySeconds)
{
    struct Case {
        const char* label;
        int folders;
        int filesInFolder;
        std::optional<int> slowFolder;
        std::vector<int> checkpointsAfterFolder;
    };
    const std::vector<Case> cases = {
        { "every 25th folder", 55, 1, std::nullopt, { 25, 50 } },
        { "the folder bringing the 500th file", 4, 240, std::nullopt, { 3 } },
        { "thirty seconds", 10, 0, 4, { 4 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(directory).removeRecursively();
        QDir().mkpath(directory);
        driver = std::make_shared<test::FakeRestoreDriver>();
        // The root and c.folders - 1 subfolders, listed in that order.
        driver->children.insert(driver->rootID, {});
        for (int folder = 1; folder < c.folders; ++folder)
            driver->addFolder(driver->rootID, QStringLiteral("f%1").arg(folder), QStringLiteral("f"));
        const QStringList all = QStringList { driver->rootID } + [&] {
            QStringList ids;
            for (int folder = 1; folder < c.folders; ++folder)
                ids.append(QStringLiteral("f%1").arg(folder));
            return ids;
        }();
        for (const QString& folder : all) {
            for (int file = 0; file < c.filesInFolder; ++file)
                driver->addFile(folder, folder + QStringLiteral("-") + QString::number(file), QStringLiteral("n"), {});
        }
        int listed = 0;
        driver->beforeRequest = [&](const QString&, const QString&) {
            ++listed;
            if (c.slowFolder && listed == *c.slowFolder)
                clock.advance(31s);
        };
        std::vector<int> checkpoints;
        discover(newState(), [&](const BackupAuditJobState&) { checkpoints.push_back(listed); });
        EXPECT_EQ(checkpoints, c.checkpointsAfterFolder);
    }
}

TEST_F(DiscoveryTest, AResumedWalkJournalsNoFileTwice)
{
    install(test::sampleAccount(30, 3));
    // The walk breaks down after its first checkpoint (the 25th folder) and five folders more.
    int listings = 0;
    driver->beforeRequest = [&](const QString&, const QString&) {
        if (++listings == 30)
            throw HTTPStatusError(503);
    };
    EXPECT_THROW(discover(newState(), [&](const BackupAuditJobState& state) { Store::saveJobState(state, directory); }),
        HTTPStatusError);
    const qsizetype journalledBefore = journalIDs().size();
    driver->beforeRequest = {};

    std::optional<BackupAuditJobState> resumed = Store::loadJobState(directory);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->completedFolderIDs.size(), 25);
    const BackupAuditJobState state = discover(*resumed);
    const QStringList ids = journalIDs();
    EXPECT_GT(journalledBefore, 25 * 3);
    EXPECT_EQ(ids.size(), QSet<QString>(ids.begin(), ids.end()).size());
    EXPECT_EQ(ids.size(), test::sampleAccount(30, 3).fileCount);
    EXPECT_EQ(state.discoveredFileCount, ids.size());
}

TEST_F(DiscoveryTest, AListingOverItsTimeLimitTimesOut)
{
    driver->children.insert(driver->rootID, {});
    driver->delays.insert(driver->rootID, 1500ms);
    try {
        discover(newState(), {}, {}, 200ms);
        FAIL() << "no error";
    } catch (const BackupAuditReportGenerationError& error) {
        EXPECT_EQ(error.errorCase(), BackupAuditReportGenerationError::Case::timedOut);
    }
}

TEST_F(DiscoveryTest, ACancelRequestStopsBeforeTheNextListing)
{
    install(test::sampleAccount(3, 1));
    bool cancelRequested = false;
    driver->beforeRequest = [&](const QString&, const QString&) { cancelRequested = true; };
    try {
        discover(newState(), {}, [&] { return cancelRequested; });
        FAIL() << "no error";
    } catch (const BackupAuditReportGenerationError& error) {
        EXPECT_EQ(error.errorCase(), BackupAuditReportGenerationError::Case::cancelled);
    }
    EXPECT_EQ(driver->listRequests, 1);
}

TEST_F(DiscoveryTest, AFolderTheProviderRefusesForGoodIsGivenUpAndCounted)
{
    install(test::sampleAccount(2, 2));
    driver->failures.insert(QStringLiteral("f-docs-0"), [] { throw HTTPStatusError(404); });
    const qsizetype mark = logMark();
    const BackupAuditJobState state = discover(newState());
    EXPECT_TRUE(state.pendingFolderIDs.isEmpty());
    EXPECT_TRUE(state.completedFolderIDs.contains(QStringLiteral("f-docs-0")));
    EXPECT_EQ(state.failedFileCount, 1);
    EXPECT_EQ(state.discoveredFileCount, test::sampleAccount(2, 2).fileCount - 2);
    EXPECT_EQ(Store::failedFileLineCount(directory), 1);
    EXPECT_TRUE(logSince(mark).contains(QStringLiteral("[WARN] [BackupAuditReport] skipped folder f-docs-0")));

    // A failure that can pass is thrown on, for the job to pause.
    driver->failures.insert(QStringLiteral("f-docs-1"), [] { throw HTTPStatusError(503); });
    EXPECT_THROW(discover(newState()), HTTPStatusError);
}

TEST_F(DiscoveryTest, TheLegacyLayoutKeepsFilesInTheState)
{
    install(test::sampleAccount(0, 2));
    BackupAuditJobState legacy = newState();
    legacy.storageVersion = 1;
    const BackupAuditJobState state = discover(legacy);
    EXPECT_EQ(state.discoveredFiles.size(), 4);
    EXPECT_FALSE(QFile::exists(Store::fileIn(directory, Store::discoveredFilesName)));
}
