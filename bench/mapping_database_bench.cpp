// Mapping database throughput: batched inserts (50 rows per transaction, as the folder pipeline saves), lookups by
// canonical path, and the file size at one million rows. Runs in a private temporary container.

#include "app/mapping/file_mapping_database.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace tarnwick;

namespace {

const QString vault = QStringLiteral("google_drive_0123456789");

FileMapping row(int i)
{
    const QString folder = QStringLiteral("/home/user/Documents/Projects/folder-%1").arg(i / 200);
    return FileMapping(vault, folder + QStringLiteral("/file-%1.txt").arg(i), QStringLiteral("/home/user/Documents"),
        QStringLiteral("1AbCdEfGhIjKlMnOpQrStUvWxYz012345"),
        QStringLiteral("1ZyXwVuTsRqPoNmLkJiHgFeDcBa%1").arg(i, 6, 10, QChar(u'0')), QStringLiteral("google_drive"),
        QDateTime::currentDateTimeUtc(), QStringLiteral("\"etag-%1\"").arg(i), false, qint64(i) * 1024,
        QDateTime::currentDateTimeUtc(), std::nullopt, std::nullopt, false);
}

std::vector<FileMapping> rows(int from, int count)
{
    std::vector<FileMapping> made;
    made.reserve(size_t(count));
    for (int i = from; i < from + count; ++i)
        made.push_back(row(i));
    return made;
}

void insertInBatches(FileMappingDatabase& database, const std::vector<FileMapping>& all, size_t batchSize)
{
    for (size_t start = 0; start < all.size(); start += batchSize) {
        const std::vector<FileMapping> batch(
            all.begin() + long(start), all.begin() + long(std::min(all.size(), start + batchSize)));
        database.dbWriter().write([&](DatabaseConnection& db) { FileMappingDatabase::upsertAll(db, batch); });
    }
}

struct Fixture {
    QTemporaryDir container;
    std::unique_ptr<FileMappingDatabase> database;
    Fixture()
    {
        qputenv("TARNWICK_GROUP_CONTAINER", container.path().toUtf8());
        database = std::make_unique<FileMappingDatabase>(false);
    }
};

void BatchedInsert(benchmark::State& state)
{
    const int count = int(state.range(0));
    const std::vector<FileMapping> all = rows(0, count);
    for (auto _ : state) {
        state.PauseTiming();
        Fixture fixture;
        state.ResumeTiming();
        insertInBatches(*fixture.database, all, 50);
    }
    state.counters["rows/s"]
        = benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BatchedInsert)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void LookupByCanonicalPath(benchmark::State& state)
{
    const int count = int(state.range(0));
    Fixture fixture;
    const std::vector<FileMapping> all = rows(0, count);
    insertInBatches(*fixture.database, all, 50);
    int64_t found = 0;
    for (auto _ : state) {
        for (const FileMapping& mapping : all)
            found += fixture.database->fetchMapping(vault, mapping.canonicalPath).has_value();
    }
    if (found != int64_t(count) * int64_t(state.iterations()))
        state.SkipWithError("a stored row was not found");
    state.counters["lookups/s"]
        = benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(LookupByCanonicalPath)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void FileSizeAtRows(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        Fixture fixture;
        for (int start = 0; start < count; start += 10000)
            insertInBatches(*fixture.database, rows(start, std::min(10000, count - start)), 50);
        fixture.database->dbWriter().withWriter(
            [](DatabaseConnection& db) { db.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); });
        const QString file = FileMappingDatabase::databaseURL();
        state.counters["file MB"] = double(QFileInfo(file).size()) / 1e6;
        state.counters["bytes/row"] = double(QFileInfo(file).size()) / count;
        fixture.database.reset();
    }
}
BENCHMARK(FileSizeAtRows)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
