// How responsive the main thread stays while an audit job of 100,000 files runs in the application: the job is
// started through the job runner as "Generate Report Now" starts it, over an in-memory account of 1,000 folders of
// 100 files with two revisions each, every listing answered after 1 ms as a fast network would. Once a second the
// runner's schedule tick and the stall watchdog's check run, as they do every minute in the application. A 10 ms
// timer on the main thread records how late each of its ticks came; the goal is a 99th percentile under 16 ms.
//
// Reports the lateness at the median, the 99th percentile and the worst tick, the run's wall time, the machine's load
// average before and after, and memory: the process's peak while the job ran ("peak_rss_MiB"), what the in-memory
// account itself takes ("account_MiB", measured before the job), and the job's own share, its peak above what the
// process held when it started ("job_MiB", goal: at most 300). After the timing, the stored report is checked.
//
//   build/bench/tarnwick_bench_audit_job_latency
//
// The job's folder lives in the benchmark's private home under $TMPDIR: on a disk, its writes and syncs count.

#include "app/audit/jobs/audit_job_interruptions.h"
#include "app/audit/jobs/audit_runner_state.h"
#include "app/audit/jobs/backup_audit_report_job_runner.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "bench/audit_bench_account.h"
#include "bench/bench_support.h"
#include "bench/event_loop_lateness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tarnwick;
using bench::TickLateness;
using bench::waitUntil;

namespace {

constexpr int folderCount = 1000;
constexpr int filesPerFolder = 100;
constexpr std::chrono::milliseconds roundTrip { 1 };

// The 1-, 5- and 15-minute load averages.
QList<double> loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    QList<double> loads;
    if (!file.open(QIODevice::ReadOnly))
        return { -1, -1, -1 };
    const QList<QByteArray> fields = file.readAll().split(' ');
    for (int index = 0; index < 3 && index < fields.size(); ++index)
        loads.append(fields.at(index).toDouble());
    return loads;
}

void jobOf100000Files(benchmark::State& state)
{
    // The account stands for the cloud: what it holds is not the job's. It is measured alone, before the job.
    const qint64 beforeAccount = bench::residentKiB();
    bench::useAuditAccount(bench::auditAccount(folderCount, filesPerFolder, 2, roundTrip));
    const qint64 withAccount = bench::residentKiB();

    TickLateness lateness;
    QList<double> loadBefore;
    double seconds = 0;
    QString jobID;
    qint64 jobStartKiB = 0;
    qint64 peakKiB = 0;
    for (auto _ : state) {
        bench::resetPeakResident();
        jobStartKiB = bench::residentKiB();
        loadBefore = loadAverage();
        QElapsedTimer timer;
        timer.start();
        lateness.start();
        jobID = BackupAuditReportJobRunner::startJob(QStringLiteral("Every week")).jobID;
        const QString directory = BackupAuditReportStore::shared().inProgressDirectoryURL() + u'/' + jobID;
        // The minute's work of the application, once a second.
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            BackupAuditReportJobRunner::scheduleTick();
            AuditJobInterruptions::checkForStall(jobID, directory);
        });
        ticks.start(1000);
        const bool finished = !jobID.isEmpty()
            && waitUntil([] { return !AuditRunnerState::shared().snapshot().currentJobID; }, 60 * 60 * 1000);
        ticks.stop();
        lateness.stop();
        seconds = double(timer.nsecsElapsed()) / 1e9;
        // Before the check below reads the whole report back, which the job does not.
        peakKiB = bench::peakResidentKiB();
        if (!finished) {
            state.SkipWithError("the job did not start or did not finish");
            return;
        }
    }
    const std::optional<BackupAuditReport> report = BackupAuditReportStore::shared().report(jobID);
    if (!report || report->totalFiles != folderCount * filesPerFolder) {
        state.SkipWithError("the stored report does not list every file");
        return;
    }
    const QList<double> loadAfter = loadAverage();
    state.counters["files"] = double(report->totalFiles);
    state.counters["run_s"] = seconds;
    state.counters["ticks"] = double(lateness.ticks());
    state.counters["late_p50_ms"] = lateness.percentile(0.50);
    state.counters["late_p99_ms"] = lateness.percentile(0.99);
    state.counters["late_max_ms"] = lateness.percentile(1.0);
    state.counters["load1_before"] = loadBefore.value(0);
    state.counters["load1_after"] = loadAfter.value(0);
    state.counters["peak_rss_MiB"] = double(peakKiB) / 1024.0;
    state.counters["account_MiB"] = double(withAccount - beforeAccount) / 1024.0;
    state.counters["job_MiB"] = double(peakKiB - jobStartKiB) / 1024.0;
}

} // namespace

BENCHMARK(jobOf100000Files)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    return bench::runBenchmarks(argc, argv);
}
