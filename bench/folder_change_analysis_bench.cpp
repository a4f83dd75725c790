// The change analysis of a folder of 100,000 unchanged files, every row present, against the floor of listing the
// same tree with its sizes and times: find DIR -type f -printf '%s %T@\n'. Target: at most 1.5 times the floor.
// The rows live in a database file in a private container and are read through the mapping store, as the backup
// screen reads them.

#include "bench_support.h"

#include "app/engine/backup/folder_change_analysis.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace tarnwick;

constexpr int fileCount = 100000;
constexpr int filesPerFolder = 1000;

struct Tree {
    Tree()
    {
        root = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/folder");
        std::vector<FileMapping> rows;
        rows.reserve(fileCount);
        for (int i = 0; i < fileCount; ++i) {
            const QString folder = root + QStringLiteral("/d%1").arg(i / filesPerFolder);
            if (i % filesPerFolder == 0)
                QDir().mkpath(folder);
            const QString path = folder + QStringLiteral("/f%1.txt").arg(i);
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("0123456789");
            file.close();
            const QFileInfo info(path);
            rows.push_back(FileMapping(vault, path, root, rootID, QStringLiteral("id%1").arg(i),
                QStringLiteral("google_drive"), QDateTime::currentDateTimeUtc(), std::nullopt, false, info.size(),
                info.lastModified().toUTC(), std::nullopt, std::nullopt, false));
        }
        store.saveAllInBackground(std::move(rows));
        store.waitForBackgroundTasks();
    }

    QTemporaryDir dir;
    QString root;
    const QString vault = FileMapping::legacyVaultUID;
    const QString rootID = QStringLiteral("root");
    FileMappingDatabase database { false };
    FileMappingStore store { &database };
};

Tree& tree()
{
    static Tree shared;
    return shared;
}

void findFloor(benchmark::State& state)
{
    Tree& t = tree();
    for (auto _ : state) {
        const QByteArray listing
            = bench::runProgram({ "find", t.root.toStdString(), "-type", "f", "-printf", "%s %T@\n" });
        benchmark::DoNotOptimize(listing.size());
    }
}

void changeAnalysis(benchmark::State& state)
{
    Tree& t = tree();
    FolderChangeAnalysis::Inputs inputs;
    inputs.ignorePatterns = FolderChangeAnalysis::defaultIgnorePatterns();
    inputs.relativeTo = t.root;
    inputs.rootID = t.rootID;
    inputs.providerKey = QStringLiteral("google_drive");
    FileMappingStore* store = &t.store;
    const FolderChangeAnalysis::MappingLookup lookup
        = [store](const QStringList& paths, const std::optional<QString>& relativeTo,
              const std::optional<QString>& rootID) { return store->mappings(paths, relativeTo, rootID); };
    for (auto _ : state) {
        const FolderChangeAnalysis result = FolderChangeAnalysis::analyse(t.root, inputs, lookup);
        if (result.workCount != 0 || result.regularFileCount != fileCount)
            state.SkipWithError("the rows did not match the files");
    }
}

BENCHMARK(findFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(changeAnalysis)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks(argc, argv);
}
