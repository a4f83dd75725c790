// Upload throughput of tarnwick-fake-cloud: a 512 MiB file sent in 8 MiB resumable chunks by curl, with several
// sessions in flight at once, over HTTP and HTTPS. Reports the aggregate rate ("MB_per_s", 10^6 bytes) and the
// fake's peak resident memory, which stays bounded because it keeps session bytes on disk (a data folder is given).
//
//   build/bench/tarnwick_bench_fake_cloud_upload [--benchmark_filter=…]

#include "bench/bench_support.h"
#include "tests/support/fake_cloud_process.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <atomic>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using tarnwick::test::FakeCloudProcess;

// 512 MiB divided into 8 MiB gives 64 chunks, each sent as one request.
constexpr qint64 fileSize = 512LL * 1024 * 1024;
constexpr qint64 chunkSize = 8LL * 1024 * 1024;

// The file, cut into its chunks once, with the MD5 the fake must report for it.
struct ChunkFiles {
    QTemporaryDir directory;
    QStringList paths;
    QString md5;

    // The pattern state starts from a fixed seed and advances with each chunk, so the chunks
    // differ; the digest covers them in order and so equals the MD5 of the whole file. The names
    // are zero-padded ("chunk-000" to "chunk-063"), and a failed write throws.
    ChunkFiles()
    {
        QCryptographicHash digest(QCryptographicHash::Md5);
        QByteArray chunk(chunkSize, Qt::Uninitialized);
        quint64 state = 0x9E3779B97F4A7C15ULL;
        for (qint64 offset = 0; offset < fileSize; offset += chunkSize) {
            tarnwick::bench::fillPattern(chunk, state);
            digest.addData(chunk);
            const QString path
                = directory.filePath(QStringLiteral("chunk-%1").arg(offset / chunkSize, 3, 10, QLatin1Char('0')));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(chunk) != chunk.size())
                throw std::runtime_error("cannot write the benchmark's chunk files");
            paths.append(path);
        }
        md5 = QString::fromLatin1(digest.result().toHex());
    }
};

// The files are built on the first call, which comes from the benchmark body before any worker
// thread starts; the threads only read them.
const ChunkFiles& chunkFiles()
{
    static const ChunkFiles files;
    return files;
}

// One upload: a session opened over the control-free API, then every chunk in one curl run that keeps its
// connection. True when curl saw 308 for every chunk but the last and 201 for the last.
bool uploadWithCurl(
    const FakeCloudProcess& cloud, const QString& token, const QUrl& base, const QString& caFile, int index)
{
    // The name carries the session index, so concurrent sessions store separate files; a status
    // other than 200 ends this upload as failed.
    const FakeCloudProcess::Reply opened = cloud.request(QStringLiteral("googleapis"), "POST",
        QStringLiteral("/upload/drive/v3/files?uploadType=resumable"),
        QStringLiteral("{\"name\":\"bench-%1.bin\"}").arg(index).toUtf8(),
        { { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token },
            { QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=UTF-8") },
            { QStringLiteral("X-Upload-Content-Length"), QString::number(fileSize) } });
    if (opened.status != 200)
        return false;
    // The scheme and port come from `base`, so the same location is used over HTTP or HTTPS as the
    // benchmark argument chooses.
    QUrl session(opened.headers.value(QStringLiteral("location")));
    session.setScheme(base.scheme());
    session.setPort(base.port());
    const std::string url = session.toString(QUrl::FullyEncoded).toStdString();

    std::vector<std::string> arguments { "curl" };
    const QStringList& paths = chunkFiles().paths;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (i > 0)
            arguments.push_back("--next");
        const qint64 first = i * chunkSize;
        arguments.insert(arguments.end(),
            { "-sS", "-o", "/dev/null", "-w", "%{http_code}\n", "-H", "Expect:", "-H",
                "Content-Type: application/octet-stream", "-H",
                "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(first + chunkSize - 1) + "/"
                    + std::to_string(fileSize),
                "-T", paths[i].toStdString() });
        // Over plain HTTP `caFile` is empty and --cacert is left out; it is repeated in every
        // group because --next drops it.
        if (!caFile.isEmpty())
            arguments.insert(arguments.end(), { "--cacert", caFile.toStdString() });
        arguments.push_back(url);
    }
    // Success needs exactly one code per chunk, 308 for every chunk before the last and 201 for
    // the last; with 64 chunks that is 63 codes of 308 and then 201.
    const QList<QByteArray> codes = tarnwick::bench::runProgram(arguments).trimmed().split('\n');
    if (codes.size() != paths.size())
        return false;
    for (qsizetype i = 0; i + 1 < codes.size(); ++i) {
        if (codes[i] != "308")
            return false;
    }
    return codes.last() == "201";
}

// The first argument is the number of concurrent sessions and the second is 1 for HTTPS;
// ArgsProduct runs all six pairs.
void resumableUploadThroughput(benchmark::State& state)
{
    const int sessions = static_cast<int>(state.range(0));
    const bool tls = state.range(1) != 0;
    const ChunkFiles& files = chunkFiles();

    // `data` is declared before `cloud`, so the fake is destroyed before its data folder is
    // removed.
    QTemporaryDir data;
    FakeCloudProcess::Options options;
    options.dataDirectory = data.path();
    FakeCloudProcess cloud(options);
    const QString account = QStringLiteral("bench@example.com");
    QString caFile;
    if (tls) {
        caFile = data.filePath(QStringLiteral("ca.pem"));
        QFile ca(caFile);
        ca.open(QIODevice::WriteOnly);
        ca.write(cloud.caCertificatePem());
    }
    const QUrl base
        = cloud.hostUrl(QStringLiteral("googleapis"), tls ? QStringLiteral("https") : QStringLiteral("http"));

    for (auto _ : state) {
        // Resetting the fake, creating the account and issuing the token are left out of the
        // timing; the reset empties the store, so only this iteration's files are checked.
        state.PauseTiming();
        cloud.reset();
        cloud.createAccount(account);
        const QString token = cloud.issueToken(account, { FakeCloudProcess::driveScope }, 36000);
        state.ResumeTiming();

        // There is one thread per session, each running its own curl; the counter is atomic
        // because the threads increment it concurrently.
        std::atomic<int> succeeded = 0;
        std::vector<std::thread> workers;
        for (int i = 0; i < sessions; ++i)
            workers.emplace_back([&, i] {
                if (uploadWithCurl(cloud, token, base, caFile, i))
                    ++succeeded;
            });
        for (std::thread& worker : workers)
            worker.join();

        state.PauseTiming();
        // Read with timing paused: the account's tree must hold exactly `sessions` files, each
        // with the expected MD5, and every worker must have succeeded.
        const QJsonArray stored = cloud.control("GET", QStringLiteral("/drive/accounts/%1/tree").arg(account))
                                      .json()
                                      .value(QStringLiteral("children"))
                                      .toArray();
        bool intact = succeeded == sessions && stored.size() == sessions;
        for (const QJsonValue& file : stored)
            intact = intact && file.toObject().value(QStringLiteral("md5Checksum")).toString() == files.md5;
        if (!intact) {
            state.SkipWithError("an upload failed or arrived damaged");
            break;
        }
        state.ResumeTiming();
    }
    // For 2 iterations of 4 sessions this is 2 × 4 × 536870912 = 4294967296 bytes; kIsRate divides
    // by the elapsed time, so the same bytes in 20 s give about 214.7 MB/s.
    const double bytes = static_cast<double>(state.iterations()) * sessions * fileSize;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    // The fake's peak is read by its pid once after the loop, so it covers every iteration.
    state.counters["fake_peak_rss_MiB"]
        = static_cast<double>(tarnwick::bench::peakResidentKiB(QByteArray::number(cloud.pid()))) / 1024.0;
}

} // namespace

// Two timed iterations for each of the six argument pairs, reported in milliseconds of wall time.
BENCHMARK(resumableUploadThroughput)
    ->ArgNames({ "sessions", "tls" })
    ->ArgsProduct({ { 1, 4, 8 }, { 0, 1 } })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

BENCHMARK_MAIN();
