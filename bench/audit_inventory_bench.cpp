// Audit inventory of a large account through the restore driver: 10,000 files with 3 revisions each in 200 folders,
// over an in-memory account with a simulated round trip per request. Measures the wall time of a whole job, the
// requests sent, the peak resident memory, and how many requests a job stopped at a random point sends again when
// it resumes. The provider's own cost (HTTP, JSON) is not in these figures.

#include "app/audit/jobs/audit_engine_services.h"
#include "app/audit/jobs/audit_job_phase_driver.h"
#include "app/audit/jobs/audit_runner_state.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "tests/app/audit/support/fake_restore_driver.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

using namespace tarnwick;
using namespace std::chrono_literals;
using test::FakeRestoreDriver;

namespace {

constexpr int folderCount = 200;
constexpr int filesPerFolder = 50;

std::shared_ptr<FakeRestoreDriver> largeAccount(std::chrono::milliseconds roundTrip)
{
    auto driver = std::make_shared<FakeRestoreDriver>();
    driver->children.insert(driver->rootID, {});
    for (int folder = 0; folder < folderCount; ++folder) {
        const QString folderID = driver->addFolder(
            driver->rootID, QStringLiteral("folder-%1").arg(folder), QStringLiteral("Folder %1").arg(folder));
        driver->delays.insert(folderID, roundTrip);
        for (int file = 0; file < filesPerFolder; ++file) {
            const QString id = QStringLiteral("file-%1-%2").arg(folder).arg(file);
            driver->addFile(folderID, id, QStringLiteral("File %1.txt").arg(file),
                { test::revision(id + QStringLiteral("-1"), "2024-01-01T00:00:00Z", 100),
                    test::revision(id + QStringLiteral("-2"), "2024-02-01T00:00:00Z", 200),
                    test::revision(id + QStringLiteral("-3"), "2024-03-01T00:00:00Z", 300) });
            driver->delays.insert(id, roundTrip);
        }
    }
    driver->delays.insert(driver->rootID, roundTrip);
    return driver;
}

QCoro::Task<std::shared_ptr<RestoreDriver>> handOver(std::shared_ptr<FakeRestoreDriver> driver)
{
    co_return driver;
}

QCoro::Task<bool> connected()
{
    co_return true;
}

QCoro::Task<std::optional<FileMapping>> noMapping(QString)
{
    co_return std::nullopt;
}

void useAccount(const std::shared_ptr<FakeRestoreDriver>& driver)
{
    AuditEngineServices services;
    services.activeRestoreDriver = [driver] { return handOver(driver); };
    services.checkConnection = &connected;
    services.mappingForRemoteFileID = &noMapping;
    AuditEngineServices::install(std::move(services));
}

int requests(const FakeRestoreDriver& driver)
{
    return driver.listRequests + driver.revisionRequests;
}

void runJob(const QString& jobID, bool resume, CancellationToken task)
{
    AuditRunnerState::shared().claim(jobID);
    std::optional<QString> directory;
    if (resume)
        directory = BackupAuditReportStore::shared().inProgressDirectoryURL() + u'/' + jobID;
    test::runTask(AuditJobPhaseDriver::runJob(jobID, QStringLiteral("Every week"), resume, directory, false, task));
}

double peakResidentMB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void WholeJob(benchmark::State& state)
{
    const auto driver = largeAccount(std::chrono::milliseconds(state.range(0)));
    useAccount(driver);
    int iteration = 0;
    for (auto _ : state) {
        driver->listRequests = driver->revisionRequests = 0;
        const QString jobID = QStringLiteral("WHOLE-%1").arg(++iteration);
        runJob(jobID, false, CancellationToken());
        state.PauseTiming();
        if (!BackupAuditReportStore::shared().report(jobID))
            state.SkipWithError("no report stored");
        BackupAuditReportStore::shared().deleteReport(jobID);
        state.ResumeTiming();
    }
    state.counters["requests"] = requests(*driver);
    state.counters["peak RSS MB"] = peakResidentMB();
}
BENCHMARK(WholeJob)->Arg(0)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Stops the job at a random request (discovery listings first, then revision listings), as a quit or a crash
// would, and resumes it; counts the requests sent beyond those of an uninterrupted job.
void StoppedAndResumed(benchmark::State& state)
{
    const bool duringDiscovery = state.range(0) == 0;
    const auto driver = largeAccount(0ms);
    useAccount(driver);
    const int uninterrupted = 1 + folderCount + folderCount * filesPerFolder;
    int repeated = 0;
    int stopsAt = 0;
    int iteration = 0;
    QRandomGenerator random(20260115);
    for (auto _ : state) {
        driver->listRequests = driver->revisionRequests = 0;
        const QString jobID = QStringLiteral("STOPPED-%1").arg(++iteration);
        CancellationToken task;
        stopsAt = duringDiscovery ? random.bounded(2, folderCount) : random.bounded(1, folderCount * filesPerFolder);
        driver->beforeRequest = [&](const QString& operation, const QString&) {
            const int count = operation == u"list" ? driver->listRequests : driver->revisionRequests;
            if ((operation == u"list") == duringDiscovery && count == stopsAt)
                task.cancel();
        };
        runJob(jobID, false, task);
        driver->beforeRequest = {};
        runJob(jobID, true, CancellationToken());
        state.PauseTiming();
        repeated = requests(*driver) - uninterrupted;
        if (!BackupAuditReportStore::shared().report(jobID))
            state.SkipWithError("no report stored");
        BackupAuditReportStore::shared().deleteReport(jobID);
        state.ResumeTiming();
    }
    state.counters["stopped at request"] = stopsAt;
    state.counters["requests sent again"] = repeated;
}
BENCHMARK(StoppedAndResumed)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir container;
    qputenv("TARNWICK_GROUP_CONTAINER", container.path().toUtf8());
    qputenv("HOME", container.path().toUtf8());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
