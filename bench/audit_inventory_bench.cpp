// Audit inventory of a large account through the restore driver: 10,000 files with 3 revisions each in 200 folders.
// Measures the wall time of a whole job, the requests sent, the peak resident memory, and how many requests a job
// stopped at a random point sends again when it resumes. Two accounts:
//   - in memory, with a simulated round trip per request: the engine's own cost, without HTTP or JSON;
//   - on tarnwick-fake-cloud over HTTPS on loopback ("FakeCloud…" cases), through DefaultRestoreDriver and the Google
//     Drive driver; the requests are those the fake counted.
//
//   build/bench/tarnwick_bench_audit_inventory [--benchmark_filter=FakeCloud]
//
// Everything the run writes (the fake's files, the job folders and reports) lives in one private folder under $TMPDIR
// that a guard process removes when the benchmark ends, however it ends.

#include "app/audit/jobs/audit_engine_services.h"
#include "app/audit/jobs/audit_job_phase_driver.h"
#include "app/audit/jobs/audit_runner_state.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/engine/restore/default_restore_driver.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_drive_driver.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "app/services/keychain/keychain_store.h"
#include "bench/audit_bench_account.h"
#include "bench/bench_google_user.h"
#include "bench/bench_support.h"
#include "tests/app/audit/support/fake_restore_driver.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick;
using namespace std::chrono_literals;
using test::FakeCloudProcess;
using test::FakeRestoreDriver;

namespace {

constexpr int folderCount = 200;
constexpr int filesPerFolder = 50;

std::shared_ptr<FakeRestoreDriver> largeAccount(std::chrono::milliseconds roundTrip)
{
    return bench::auditAccount(folderCount, filesPerFolder, 3, roundTrip);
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

void WholeJob(benchmark::State& state)
{
    const auto driver = largeAccount(std::chrono::milliseconds(state.range(0)));
    bench::useAuditAccount(driver);
    bench::resetPeakResident();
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
    state.counters["peak RSS MB"] = static_cast<double>(bench::peakResidentKiB()) / 1024.0;
}
BENCHMARK(WholeJob)->Arg(0)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Stops the job at a random request (discovery listings first, then revision listings), as a quit or a crash
// would, and resumes it; counts the requests sent beyond those of an uninterrupted job.
void StoppedAndResumed(benchmark::State& state)
{
    const bool duringDiscovery = state.range(0) == 0;
    const auto driver = largeAccount(0ms);
    bench::useAuditAccount(driver);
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

// The same account on the fake cloud: a "TarnwickBackup" root in the application data folder of a signed-in Google
// account, seeded through the fake's control API. Made on first use, so the in-memory cases run without the fake.
struct FakeCloudAccount {
    static inline const QString email = QStringLiteral("audit-bench@example.com");
    static constexpr const char* tokenVariable = "TARNWICK_BENCH_AUDIT_TOKEN";

    InMemoryKeychainStore keychain;
    std::unique_ptr<FakeCloudProcess> cloud;
    std::shared_ptr<GoogleAuthService> googleAccount;
    std::shared_ptr<DefaultRestoreDriver> restoreDriver;
    double seedSeconds = 0;

    // The account of the benchmark process that started the fake, from the environment it set.
    struct Inherited { };
    explicit FakeCloudAccount(Inherited)
    {
        KeychainStore::setSharedForTesting(&keychain);
        signIn(QString::fromUtf8(qgetenv(tokenVariable)));
    }

    FakeCloudAccount()
    {
        KeychainStore::setSharedForTesting(&keychain);
        cloud = std::make_unique<FakeCloudProcess>();
        qputenv("TARNWICK_ENDPOINTS", cloud->endpointsFile().toLocal8Bit());
        cloud->createAccount(email);
        const QString token = cloud->issueToken(
            email, { FakeCloudProcess::driveAppDataScope, FakeCloudProcess::driveFileScope }, 7 * 24 * 3600);

        QElapsedTimer seeding;
        seeding.start();
        const QJsonArray root = cloud->seedDrive(email, QStringLiteral("appDataFolder"),
            { QJsonObject {
                { QStringLiteral("name"), QStringLiteral("TarnwickBackup") }, { QStringLiteral("folder"), true } } });
        const QString rootID = root.at(0).toObject().value(QStringLiteral("id")).toString();
        // One request per folder keeps every control body small.
        for (int folder = 0; folder < folderCount; ++folder) {
            QJsonArray files;
            for (int file = 0; file < filesPerFolder; ++file) {
                const QString content = QStringLiteral("folder %1 file %2 ").arg(folder).arg(file);
                QJsonObject seeded = version(content + QStringLiteral("third"), "2024-03-01T00:00:00Z");
                seeded.insert(QStringLiteral("name"), QStringLiteral("File %1.txt").arg(file));
                seeded.insert(QStringLiteral("revisions"),
                    QJsonArray { version(content + QStringLiteral("first"), "2024-01-01T00:00:00Z"),
                        version(content + QStringLiteral("second"), "2024-02-01T00:00:00Z") });
                files.append(seeded);
            }
            const QJsonArray created = cloud->seedDrive(email, rootID,
                { QJsonObject { { QStringLiteral("name"), QStringLiteral("Folder %1").arg(folder) },
                    { QStringLiteral("folder"), true }, { QStringLiteral("children"), files } } });
            if (created.at(0).toObject().value(QStringLiteral("children")).toArray().size() != filesPerFolder)
                throw std::runtime_error("the fake did not take the seeded files");
        }
        seedSeconds = double(seeding.elapsed()) / 1000.0;

        // The job processes of the killed runs sign in with the same token.
        qputenv(tokenVariable, token.toUtf8());
        signIn(token);
    }

    // Signs in with a token the fake issued and makes the restore driver over the Google Drive driver.
    void signIn(const QString& token)
    {
        googleAccount = std::make_shared<GoogleAuthService>();
        googleAccount->setSignedInUser(bench::signedInGoogleUser(token));
        restoreDriver = std::make_shared<DefaultRestoreDriver>(std::make_shared<GoogleDriveDriver>(googleAccount));
    }

    ~FakeCloudAccount() { KeychainStore::setSharedForTesting(nullptr); }
    FakeCloudAccount(const FakeCloudAccount&) = delete;
    FakeCloudAccount& operator=(const FakeCloudAccount&) = delete;

    int requestCountSoFar() const
    {
        int total = 0;
        const QJsonObject routes = cloud->counters().value(QStringLiteral("requests")).toObject();
        for (auto it = routes.begin(); it != routes.end(); ++it)
            total += it.value().toInt();
        return total;
    }

    static QJsonObject version(const QString& content, const char* modifiedTime)
    {
        QJsonObject seeded;
        seeded.insert(QStringLiteral("content"), content);
        seeded.insert(QStringLiteral("modifiedTime"), QString::fromLatin1(modifiedTime));
        return seeded;
    }

    // The requests the fake answered on its provider hosts since the last call, by route.
    QJsonObject takeRequests()
    {
        const QJsonObject routes = cloud->counters().value(QStringLiteral("requests")).toObject();
        cloud->control("DELETE", QStringLiteral("/counters"));
        return routes;
    }

    int takeRequestCount()
    {
        const int total = requestCountSoFar();
        cloud->control("DELETE", QStringLiteral("/counters"));
        return total;
    }
};

std::unique_ptr<FakeCloudAccount> fakeCloud;

FakeCloudAccount& fakeCloudAccount()
{
    if (!fakeCloud)
        fakeCloud = std::make_unique<FakeCloudAccount>();
    return *fakeCloud;
}

// Passes every call on to the real restore driver, and cancels the job's task when the given operation ("list" or
// "revisions") is about to be called for the given time.
class StoppingRestoreDriver final : public RestoreDriver {
public:
    StoppingRestoreDriver(std::shared_ptr<RestoreDriver> inner, QString operation, int stopsAt, CancellationToken task)
        : m_inner(std::move(inner))
        , m_operation(std::move(operation))
        , m_stopsAt(stopsAt)
        , m_task(std::move(task))
    {
    }

    std::shared_ptr<StorageDriver> storageDriver() const override { return m_inner->storageDriver(); }
    QCoro::Task<QList<CloudItem>> listChildren(std::optional<QString> parentID) override
    {
        count(QStringLiteral("list"));
        return m_inner->listChildren(std::move(parentID));
    }
    QCoro::Task<std::optional<QString>> findBackupRootFolderID() override { return m_inner->findBackupRootFolderID(); }
    QCoro::Task<std::optional<QString>> findFolder(QString name) override
    {
        return m_inner->findFolder(std::move(name));
    }
    QCoro::Task<bool> isInAppDataFolder(QString remoteID) override
    {
        return m_inner->isInAppDataFolder(std::move(remoteID));
    }
    QCoro::Task<QList<FileRevision>> listRevisions(QString fileID) override
    {
        count(QStringLiteral("revisions"));
        return m_inner->listRevisions(std::move(fileID));
    }
    QCoro::Task<void> downloadFile(
        QString fileID, QString destinationPath, std::optional<QString> revisionID, DownloadProgress progress) override
    {
        return m_inner->downloadFile(
            std::move(fileID), std::move(destinationPath), std::move(revisionID), std::move(progress));
    }

private:
    void count(const QString& operation)
    {
        if (operation == m_operation && ++m_calls == m_stopsAt)
            m_task.cancel();
    }

    const std::shared_ptr<RestoreDriver> m_inner;
    const QString m_operation;
    const int m_stopsAt;
    int m_calls = 0;
    CancellationToken m_task;
};

// Whether the job stored a report with every file and revision of the account; the report is removed again.
bool fullReportStored(const QString& jobID)
{
    const std::optional<BackupAuditReport> report = BackupAuditReportStore::shared().report(jobID);
    BackupAuditReportStore::shared().deleteReport(jobID);
    return report && report->totalFiles == folderCount * filesPerFolder
        && report->totalVersions == folderCount * filesPerFolder * 3;
}

int uninterruptedFakeCloudRequests = -1;

// The requests of an uninterrupted job, measured once, when FakeCloudWholeJob has not run.
void measureUninterrupted(benchmark::State& state, FakeCloudAccount& account)
{
    bench::useAuditAccount(account.restoreDriver);
    if (uninterruptedFakeCloudRequests >= 0)
        return;
    account.takeRequestCount();
    runJob(QStringLiteral("FAKE-BASELINE"), false, CancellationToken());
    uninterruptedFakeCloudRequests = account.takeRequestCount();
    if (!fullReportStored(QStringLiteral("FAKE-BASELINE")))
        state.SkipWithError("the stored report is not complete");
}

void FakeCloudWholeJob(benchmark::State& state)
{
    FakeCloudAccount& account = fakeCloudAccount();
    bench::useAuditAccount(account.restoreDriver);
    account.takeRequestCount();
    bench::resetPeakResident();
    int iteration = 0;
    for (auto _ : state) {
        const QString jobID = QStringLiteral("FAKE-WHOLE-%1").arg(++iteration);
        runJob(jobID, false, CancellationToken());
        state.PauseTiming();
        const QJsonObject routes = account.takeRequests();
        uninterruptedFakeCloudRequests = 0;
        for (auto it = routes.begin(); it != routes.end(); ++it) {
            uninterruptedFakeCloudRequests += it.value().toInt();
            state.counters["requests " + it.key().toStdString()] = it.value().toInt();
        }
        if (!fullReportStored(jobID))
            state.SkipWithError("the stored report is not complete");
        state.ResumeTiming();
    }
    state.counters["requests"] = uninterruptedFakeCloudRequests;
    state.counters["peak RSS MB"] = static_cast<double>(bench::peakResidentKiB()) / 1024.0;
    state.counters["fake peak RSS MB"]
        = static_cast<double>(bench::peakResidentKiB(QByteArray::number(account.cloud->pid()))) / 1024.0;
    state.counters["seed s"] = account.seedSeconds;
}
BENCHMARK(FakeCloudWholeJob)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Stops the job at a random listing (discovery) or revision listing, and resumes it; counts the requests the fake
// answered beyond those of an uninterrupted job.
void FakeCloudStoppedAndResumed(benchmark::State& state)
{
    const bool duringDiscovery = state.range(0) == 0;
    FakeCloudAccount& account = fakeCloudAccount();
    measureUninterrupted(state, account);
    int repeated = 0;
    int stopsAt = 0;
    int iteration = 0;
    QRandomGenerator random(20261214);
    for (auto _ : state) {
        const QString jobID = QStringLiteral("FAKE-STOPPED-%1").arg(++iteration);
        CancellationToken task;
        stopsAt = duringDiscovery ? random.bounded(2, folderCount) : random.bounded(1, folderCount * filesPerFolder);
        bench::useAuditAccount(std::make_shared<StoppingRestoreDriver>(account.restoreDriver,
            duringDiscovery ? QStringLiteral("list") : QStringLiteral("revisions"), stopsAt, task));
        account.takeRequestCount();
        runJob(jobID, false, task);
        bench::useAuditAccount(account.restoreDriver);
        runJob(jobID, true, CancellationToken());
        state.PauseTiming();
        repeated = account.takeRequestCount() - uninterruptedFakeCloudRequests;
        if (!fullReportStored(jobID))
            state.SkipWithError("the stored report is not complete");
        state.ResumeTiming();
    }
    state.counters["stopped at request"] = stopsAt;
    state.counters["requests sent again"] = repeated;
}
BENCHMARK(FakeCloudStoppedAndResumed)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

constexpr const char* jobProcessFlag = "--audit-job-process";

// Runs the job in a process of its own, kills it (SIGKILL) once the fake has answered a random number of requests,
// and resumes the job here; counts the requests the fake answered beyond those of an uninterrupted job.
void FakeCloudKilledAndResumed(benchmark::State& state)
{
    FakeCloudAccount& account = fakeCloudAccount();
    measureUninterrupted(state, account);
    int repeated = 0;
    int killedAt = 0;
    // Each repetition kills at another point.
    static QRandomGenerator random(20261215);
    static int iteration = 0;
    for (auto _ : state) {
        const QString jobID = QStringLiteral("FAKE-KILLED-%1").arg(++iteration);
        const int target = random.bounded(2, uninterruptedFakeCloudRequests);
        account.takeRequestCount();
        const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
        const QByteArray id = jobID.toUtf8();
        char* argv[] = { const_cast<char*>(self.constData()), const_cast<char*>(jobProcessFlag),
            const_cast<char*>(id.constData()), nullptr };
        pid_t job = -1;
        if (::posix_spawn(&job, argv[0], nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the job process");
            break;
        }
        int status = 0;
        bool ended = false;
        while (!ended && account.requestCountSoFar() < target) {
            ended = ::waitpid(job, &status, WNOHANG) == job;
            ::usleep(10 * 1000);
        }
        if (!ended) {
            ::kill(job, SIGKILL);
            ::waitpid(job, &status, 0);
        }
        killedAt = account.requestCountSoFar();
        runJob(jobID, true, CancellationToken());
        state.PauseTiming();
        repeated = account.takeRequestCount() - uninterruptedFakeCloudRequests;
        if (ended)
            state.SkipWithError("the job process ended before it was killed");
        else if (!fullReportStored(jobID))
            state.SkipWithError("the stored report is not complete");
        state.ResumeTiming();
    }
    state.counters["killed at request"] = killedAt;
    state.counters["requests sent again"] = repeated;
}
BENCHMARK(FakeCloudKilledAndResumed)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(4)->UseRealTime();

// The job process of FakeCloudKilledAndResumed: runs the job against the benchmark's fake until it is killed.
int runJobProcess(int argc, char** argv)
{
    // Goes with the benchmark, so that a killed benchmark leaves no job writing into its folder.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication app(argc, argv);
    TransferEngine::install();
    FakeCloudAccount account { FakeCloudAccount::Inherited {} };
    bench::useAuditAccount(account.restoreDriver);
    runJob(QString::fromUtf8(argv[2]), false, CancellationToken());
    return 0;
}

// Makes the run's private folder and leaves a guard process behind that removes it once this process has ended,
// however it ends: the guard waits for the end of a pipe whose writing side only this process holds (close-on-exec,
// so the fake does not keep it open), then gives the fake, which stops within a second of its parent, time to go.
QByteArray privateFolder()
{
    const QByteArray base = qEnvironmentVariableIsEmpty("TMPDIR") ? QByteArray("/tmp") : qgetenv("TMPDIR");
    QByteArray folder = base + "/tarnwick-audit-bench-XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("cannot create the benchmark's folder");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make the cleaner's pipe");
    const pid_t guard = ::fork();
    if (guard == 0) {
        ::close(fds[1]);
        // Its own session, so an interrupt sent to the benchmark's terminal leaves it running.
        ::setsid();
        char byte;
        while (::read(fds[0], &byte, 1) != 0) {
            if (errno != EINTR)
                break;
        }
        ::sleep(3);
        ::execlp("rm", "rm", "-rf", "--", folder.constData(), static_cast<char*>(nullptr));
        ::_exit(1);
    }
    ::close(fds[0]);
    if (guard < 0)
        throw std::runtime_error("cannot start the cleaner");
    return folder;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], jobProcessFlag) == 0)
        return runJobProcess(argc, argv);
    const QByteArray folder = privateFolder();
    for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
             "TARNWICK_GROUP_CONTAINER", "TMPDIR" }) {
        const QByteArray path = folder + '/' + QByteArray(name).toLower();
        ::mkdir(path.constData(), 0700);
        qputenv(name, path);
    }
    QCoreApplication app(argc, argv);
    TransferEngine::install();
    benchmark::Initialize(&argc, argv);
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& failure) {
        std::cerr << "audit benchmark: " << failure.what() << std::endl;
    }
    benchmark::Shutdown();
    fakeCloud.reset();
    QDir(QFile::decodeName(folder)).removeRecursively();
    return 0;
}
