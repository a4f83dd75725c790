// The Google Drive folder pipeline against tarnwick-fake-cloud on loopback:
//
//   unchangedRerun   a run over 100,000 unchanged files in 1,000 folders whose mapping rows are all present,
//                    against the floor `find DIR -type f -printf '%s %T@\n' > /dev/null` over the same tree, and
//                    against rclone and restic re-scanning the same tree against a local target (the peers a user
//                    would pick instead); the ratio to the floor should stay at or below 1.2;
//   firstBackup      a first backup of 10,000 files of 4 KiB, in files per second (goal: at least 1,000).
//
// Each reports this process's peak resident memory while it ran (goal: at most 200 MiB). The peers come from
// Debian's packages: run bench/folder_pipeline_peers_setup.sh first; a peer that is missing is reported as -1.
//
//   bench/folder_pipeline_peers_setup.sh && build/bench/tarnwick_bench_drive_folder_pipeline

#include "app/engine/pipeline/upload_session_state.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_upload_manager.h"
#include "bench/bench_support.h"
#include "core/error.h"
#include "core/storage/token_refresh_helper.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace tarnwick;
using tarnwick::test::FakeCloudProcess;

const QString account = QStringLiteral("bench@example.com");

// Answers the same token on every call, and its refresh finishes without fetching anything, so
// both benchmarks run on the one token the fake issued when the Cloud was made.
class StaticTokenProvider final : public TokenProvider {
public:
    explicit StaticTokenProvider(QString token)
        : m_token(std::move(token))
    {
    }
    // A copy: GCC 12 moves a member named in co_return, which would leave the token empty after the first call.
    QCoro::Task<QString> accessToken() override
    {
        QString token = m_token;
        co_return token;
    }
    QCoro::Task<void> refresh() override { co_return; }

private:
    QString m_token;
};

// The rows a finished backup of the tree would have left: every folder and every file, as they are now. The tree's
// own folder is `rootFolderID`, which exists in Drive: a run checks that the folder it records still does.
void recordTree(const QString& root, const QStringList& files, const QString& rootID, const QString& rootFolderID)
{
    // The rows are built in one list and saved in one batch. Each ID's number is the list's size
    // when the row is added. With 100,000 files, the files get file-0 to file-99999. The root's
    // row comes next, at index 100000, and takes `rootFolderID`. The other folders then get
    // folder-100001 onwards.
    const QString vault = FileMappingStore::activeVaultUID();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<FileMapping> rows;
    QStringList folders { root };
    for (const QString& path : files) {
        const QFileInfo info(path);
        // Size and modification time (in UTC) are read from each file as it is now, so the rows
        // describe the tree exactly as it lies on disk.
        rows.emplace_back(vault, path, root, rootID, QStringLiteral("file-") + QString::number(rows.size()),
            FileMapping::defaultProviderID, now, std::nullopt, false, info.size(), info.lastModified().toUTC(),
            std::nullopt, now, false);
        // Walks up from the file's folder, stopping at the root or at a folder already listed. For
        // root/group0/folder0/file0.dat, the first file adds root/group0/folder0 and then
        // root/group0. Later files in those folders add nothing. A tree from writeTree with 1,000
        // folders therefore gives 1,000 folders, 100 parents and the root: 1,101 folder rows.
        for (QString folder = info.path(); folder != root && !folders.contains(folder);
             folder = QFileInfo(folder).path())
            folders.append(folder);
    }
    // Folder rows carry a size of 0 and no modification time. Only the root's row holds a real
    // Drive ID; the others hold made-up ones.
    for (const QString& folder : folders)
        rows.emplace_back(vault, folder, root, rootID,
            folder == root ? rootFolderID : QStringLiteral("folder-") + QString::number(rows.size()),
            FileMapping::defaultProviderID, now, std::nullopt, true, qint64 { 0 }, std::nullopt, std::nullopt, now,
            false);
    tarnwick::test::runTask(FileMappingStore::shared().saveAll(std::move(rows)));
}

// Wall time from spawning the command until it exits. The output is dropped and a failed run is
// not told apart, so the time is counted all the same.
double secondsOf(const std::vector<std::string>& command)
{
    QElapsedTimer timer;
    timer.start();
    tarnwick::bench::runProgram(command);
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

bool available(const char* tool)
{
    // `command -v` prints a path only when the tool is found. runProgram answers empty on a
    // non-zero exit, so an empty answer means the tool is missing.
    return !tarnwick::bench::runProgram({ "sh", "-c", std::string("command -v ") + tool }).isEmpty();
}

// Starts the fake with its own temporary data folder and points TARNWICK_ENDPOINTS at it. Both
// benchmarks make the Cloud before makeManager, so the variable is set before any manager exists.
struct Cloud {
    QTemporaryDir data;
    std::unique_ptr<FakeCloudProcess> process;
    QString token;

    Cloud()
    {
        FakeCloudProcess::Options options;
        options.dataDirectory = data.path();
        process = std::make_unique<FakeCloudProcess>(options);
        qputenv("TARNWICK_ENDPOINTS", process->endpointsFile().toLocal8Bit());
        process->createAccount(account);
        token = process->issueToken(account, { FakeCloudProcess::driveAppDataScope, FakeCloudProcess::driveFileScope });
    }
};

std::unique_ptr<DriveUploadManager> makeManager()
{
    DriveUploadManager::Options options;
    options.previewing = true;
    // The manager hands each session to this monitor, which ignores it.
    options.monitorSession = [](const std::shared_ptr<UploadSession>&) {};
    return std::make_unique<DriveUploadManager>(options);
}

void unchangedRerun(benchmark::State& state)
{
    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("tree"));
    // 1,000 folders of 100 files of 16 bytes each: 100,000 files under 100 parent folders, so the
    // scan, not the bytes, dominates.
    const QStringList files = tarnwick::bench::writeTree(root, 1000, 100, 16);
    Cloud cloud;
    // Seeds TarnwickBackup with one child, "tree", in appDataFolder. The ID taken is the one of
    // the first seeded object, TarnwickBackup.
    const QString rootID = cloud.process
                               ->seedDrive(account, QStringLiteral("appDataFolder"),
                                   { QJsonObject { { QStringLiteral("name"), QStringLiteral("TarnwickBackup") },
                                       { QStringLiteral("folder"), true },
                                       { QStringLiteral("children"),
                                           QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("tree") },
                                               { QStringLiteral("folder"), true } } } } } })
                               .first()
                               .toObject()
                               .value(QStringLiteral("id"))
                               .toString();
    // Reads the tree back and takes the first child of the first child, which is the seeded "tree"
    // folder. This holds only because nothing else was seeded into the space.
    const QString treeID = cloud.process
                               ->control("GET",
                                   QStringLiteral("/drive/accounts/%1/tree?space=appDataFolder").arg(account))
                               .json()
                               .value(QStringLiteral("children"))
                               .toArray()
                               .first()
                               .toObject()
                               .value(QStringLiteral("children"))
                               .toArray()
                               .first()
                               .toObject()
                               .value(QStringLiteral("id"))
                               .toString();
    // The rows carry TarnwickBackup's ID as their root ID. The "tree" folder's Drive ID goes on
    // the root's own row, so a run finds the recorded folder still present.
    recordTree(root, files, rootID, treeID);
    auto manager = makeManager();
    auto tokens = std::make_shared<StaticTokenProvider>(cloud.token);

    // The floor does the same per-file work a rescan needs: reading each file's size and
    // modification time, with no other output.
    const std::string floorCommand = "find '" + root.toStdString() + "' -type f -printf '%s %T@\\n' > /dev/null";
    secondsOf({ "sh", "-c", floorCommand }); // the tree is in the page cache for everyone alike
    const bool peers = available("rclone") && available("restic");
    const std::string target = work.filePath(QStringLiteral("rclone-target")).toStdString();
    const std::string repository = work.filePath(QStringLiteral("restic-repository")).toStdString();
    // The rclone target and the restic repository are filled once before timing. Each timed run
    // then re-scans an unchanged tree against an up-to-date target. restic reads its password from
    // RESTIC_PASSWORD.
    if (peers) {
        qputenv("RESTIC_PASSWORD", "benchmark");
        tarnwick::bench::runProgram({ "rclone", "sync", "-q", root.toStdString(), target });
        tarnwick::bench::runProgram({ "restic", "-q", "-r", repository, "init" });
        tarnwick::bench::runProgram({ "restic", "-q", "-r", repository, "backup", root.toStdString() });
    }

    double pipelineSeconds = 0;
    double pipelineProcessorSeconds = 0;
    double floorSeconds = 0;
    double floorProcessorSeconds = 0;
    double rcloneSeconds = -1;
    double resticSeconds = -1;
    double peakMiB = 0;
    for (auto _ : state) {
        // A fresh session for each iteration, so its counts are only that run's.
        auto session = std::make_shared<UploadSessionState>();
        // The sum of list and resumable-create requests is taken before and after the run. Equal
        // sums mean the run sent neither kind of request.
        const int before = cloud.process->requestCount(QStringLiteral("drive.files.list"))
            + cloud.process->requestCount(QStringLiteral("drive.upload.resumable.create"));
        tarnwick::bench::resetPeakResident();
        const double processorBefore = tarnwick::bench::processorSeconds();
        QElapsedTimer timer;
        timer.start();
        tarnwick::test::runTask(manager->uploadFolder(QUrl::fromLocalFile(root), rootID, tokens, 4, std::nullopt, {},
            {}, false, std::nullopt, session, rootID, std::nullopt));
        pipelineSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        pipelineProcessorSeconds += tarnwick::bench::processorSeconds() - processorBefore;
        peakMiB = std::max(peakMiB, static_cast<double>(tarnwick::bench::peakResidentKiB()) / 1024.0);
        const int after = cloud.process->requestCount(QStringLiteral("drive.files.list"))
            + cloud.process->requestCount(QStringLiteral("drive.upload.resumable.create"));
        // Every file must be counted unchanged and none completed; otherwise the benchmark stops
        // with an error.
        if (session->unchanged() != files.size() || session->completed() != 0 || after != before) {
            state.SkipWithError("the unchanged tree was not skipped whole without requests");
            break;
        }
        // RUSAGE_CHILDREN counts only children that were waited for. runProgram waits for sh, and
        // sh waits for find, so both are included.
        const double floorProcessorBefore = tarnwick::bench::processorSeconds(RUSAGE_CHILDREN);
        floorSeconds += secondsOf({ "sh", "-c", floorCommand });
        floorProcessorSeconds += tarnwick::bench::processorSeconds(RUSAGE_CHILDREN) - floorProcessorBefore;
        if (peers) {
            // The figures start at -1 to mean "not run". The max with 0 makes the first run's time
            // start the sum from zero.
            rcloneSeconds
                = std::max(0.0, rcloneSeconds) + secondsOf({ "rclone", "sync", "-q", root.toStdString(), target });
            resticSeconds = std::max(0.0, resticSeconds)
                + secondsOf({ "restic", "-q", "-r", repository, "backup", root.toStdString() });
        }
    }
    // The averages are taken over three iterations. pipeline_vs_floor divides the two sums, which
    // equals the ratio of the two averages.
    const double runs = static_cast<double>(state.iterations());
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["pipeline_s"] = pipelineSeconds / runs;
    state.counters["find_floor_s"] = floorSeconds / runs;
    state.counters["pipeline_vs_floor"] = pipelineSeconds / floorSeconds;
    // Processor time of this process (every thread) and of the floor: what the pipeline costs whatever the load.
    state.counters["pipeline_cpu_s"] = pipelineProcessorSeconds / runs;
    state.counters["find_floor_cpu_s"] = floorProcessorSeconds / runs;
    state.counters["rclone_s"] = peers ? rcloneSeconds / runs : -1;
    state.counters["restic_s"] = peers ? resticSeconds / runs : -1;
    state.counters["peak_rss_MiB"] = peakMiB;
}

void firstBackup(benchmark::State& state)
{
    Cloud cloud;
    auto manager = makeManager();
    auto tokens = std::make_shared<StaticTokenProvider>(cloud.token);
    double seconds = 0;
    double peakMiB = 0;
    qint64 uploaded = 0;
    int round = 0;
    for (auto _ : state) {
        QTemporaryDir work;
        // Each round backs up a newly written tree under a new name (first1, first2…) to the same
        // account. Writing the tree is done before the timer starts.
        const QString root = work.filePath(QStringLiteral("first%1").arg(++round));
        const QStringList files = tarnwick::bench::writeTree(root, 100, 100, 4096);
        auto session = std::make_shared<UploadSessionState>();
        tarnwick::bench::resetPeakResident();
        QElapsedTimer timer;
        timer.start();
        tarnwick::test::runTask(manager->uploadFolder(QUrl::fromLocalFile(root), std::nullopt, tokens, 4, std::nullopt,
            {}, {}, false, std::nullopt, session, std::nullopt, std::nullopt));
        seconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        peakMiB = std::max(peakMiB, static_cast<double>(tarnwick::bench::peakResidentKiB()) / 1024.0);
        // Every file must have succeeded. Otherwise the error names the first recorded failure
        // with its full description, or says that none was recorded.
        if (session->success() != files.size()) {
            const auto failures = session->failures();
            const QString first = failures.empty() ? QStringLiteral("no failure recorded")
                                                   : failures.front().fileURL.toLocalFile() + QStringLiteral(": ")
                    + TokenRefreshHelper::fullDescription(failures.front().error);
            state.SkipWithError(("not every file was uploaded: " + first.toStdString()).c_str());
            break;
        }
        uploaded += session->success();
    }
    // Files over total seconds: for example, 10,000 files in 8 s gives 1,250, above the goal of
    // 1,000.
    state.counters["files_per_s"] = static_cast<double>(uploaded) / seconds;
    state.counters["peak_rss_MiB"] = peakMiB;
}

} // namespace

// unchangedRerun averages three runs; firstBackup's single run already backs up 10,000 files.
BENCHMARK(unchangedRerun)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(firstBackup)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    // A plain QCoreApplication with a private home, since neither benchmark shows a window.
    return tarnwick::bench::runBenchmarks(argc, argv);
}
