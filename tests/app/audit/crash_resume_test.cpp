#include "app/audit/jobs/audit_job_phase_driver.h"
#include "app/audit/jobs/audit_runner_state.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/records/audit_json.h"
#include "tests/app/audit/support/audit_test_fixture.h"
#include "tests/app/audit/support/expected_report.h"
#include "tests/support/child_process.h"
#include "tests/support/run_task.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace tarnwick;
using Store = BackupAuditJobSidecarStore;

namespace {

const QString jobID = QStringLiteral("C0FFEE00-0000-4000-8000-000000000001");
const QString label = QStringLiteral("Every week");
constexpr int folders = 30;
constexpr int filesPerFolder = 2;

// Where a job dies: before the n-th request of a kind ("list", "revisions"), after the n-th write of a journal (one
// per folder in discovery, one per batch of files in the revisions pass) or of "job.json", or after "job.json" is
// written with a phase ("phase:<raw value>").
struct KillPoint {
    const char* label;
    const char* where;
    int nth;
};

[[maybe_unused]] void PrintTo(const KillPoint& point, std::ostream* out)
{
    *out << point.label;
}

void killHere()
{
    ::kill(::getpid(), SIGKILL);
}

// Arms the kill point in a child that runs the job.
void arm(const QString& where, int nth)
{
    static int count = 0;
    if (where == u"list" || where == u"revisions")
        return;
    BackupAuditJobSidecarStore::setWriteObserverForTesting([where, nth](const QString& fileURL) {
        const QString name = QFileInfo(fileURL).fileName();
        if (where.startsWith(QStringLiteral("phase:"))) {
            if (name != Store::jobFileName)
                return;
            const std::optional<BackupAuditJobState> state = Store::loadJobState(QFileInfo(fileURL).path());
            if (state && rawValue(state->phase) == where.mid(6) && ++count == nth)
                killHere();
            return;
        }
        if (name == where && ++count == nth)
            killHere();
    });
}

} // namespace

TARNWICK_CHILD_PROCESS(auditJobUntilKilled)
{
    const QString where = args.value(0);
    const int nth = args.value(1).toInt();
    const test::SampleAccount account = test::sampleAccount(folders, filesPerFolder);
    test::installAccountInChild(account);
    int requests = 0;
    account.driver->beforeRequest = [&](const QString& operation, const QString&) {
        if (operation == where && ++requests == nth)
            killHere();
    };
    arm(where, nth);
    AuditRunnerState::shared().claim(jobID);
    test::runTask(AuditJobPhaseDriver::runJob(jobID, label, false, std::nullopt, false, CancellationToken()));
    // The job ended before its kill point.
    return 3;
}

namespace {

class CrashResumeTest : public test::AuditTest, public ::testing::WithParamInterface<KillPoint> {
protected:
    CrashResumeTest()
    {
        account = test::sampleAccount(folders, filesPerFolder);
        install(account);
        addBookmark(QStringLiteral("/home/u/Docs"));
    }

    BackupAuditReport runUninterrupted(const QString& id)
    {
        AuditRunnerState::shared().claim(id);
        test::runTask(AuditJobPhaseDriver::runJob(id, label, false, std::nullopt, false, CancellationToken()));
        const std::optional<BackupAuditReport> report = store().report(id);
        if (!report)
            throw std::runtime_error("the uninterrupted job stored no report");
        store().deleteReport(id);
        return *report;
    }

    test::SampleAccount account;
};

} // namespace

TEST_P(CrashResumeTest, AJobKilledAnywhereResumesToTheSameReport)
{
    const KillPoint point = GetParam();
    const BackupAuditReport reference = runUninterrupted(QStringLiteral("REFERENCE"));
    test::expectSampleReport(reference, account, QStringLiteral("/home/u/Docs"));

    ASSERT_EQ(test::runChild(QStringLiteral("auditJobUntilKilled"),
                  { QString::fromLatin1(point.where), QString::number(point.nth) }),
        -1)
        << "the child was not killed at its point";

    driver->revisionRequests = 0;
    const std::optional<Store::Job> waiting = Store::inProgressJob(store());
    if (waiting) {
        EXPECT_EQ(waiting->state.jobID, jobID);
        const qsizetype completedBefore = Store::readCompletedFileIDs(waiting->directory).size();
        AuditRunnerState::shared().claim(jobID);
        test::runTask(AuditJobPhaseDriver::runJob(jobID, label, true, waiting->directory, false, CancellationToken()));
        // Only what was not finished is asked for again.
        EXPECT_EQ(driver->revisionRequests, account.fileCount - completedBefore);
    }
    const std::optional<BackupAuditReport> resumed = store().report(jobID);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(test::comparable(*resumed), test::comparable(reference));
    test::expectSampleReport(*resumed, account, QStringLiteral("/home/u/Docs"));
}

INSTANTIATE_TEST_SUITE_P(EveryPhase, CrashResumeTest,
    ::testing::Values(KillPoint { "discovery_during_a_listing", "list", 30 },
        KillPoint { "discovery_after_a_journalled_folder", "discovered-files.jsonl", 20 },
        KillPoint { "discovery_right_after_a_checkpoint", "job.json", 2 },
        KillPoint { "revisions_during_a_request", "revisions", 20 },
        KillPoint { "revisions_rows_frozen_files_not_yet_completed", "frozen-inventory.jsonl", 6 },
        KillPoint { "revisions_after_a_completed_batch", "completed-files.jsonl", 7 },
        KillPoint { "assembling", "phase:assembling", 1 }, KillPoint { "report_stored", "phase:completed", 1 }),
    [](const ::testing::TestParamInfo<KillPoint>& testInfo) { return std::string(testInfo.param.label); });
