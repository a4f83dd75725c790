// Dropbox upload throughput against tarnwick-fake-cloud over HTTPS on loopback: one 1 GiB file through the Dropbox
// uploader (a concurrent session with the driver's window of 4 blocks in flight), and the same bytes through the
// same routes by curl, one request after the other on one connection (session start, every 4 MiB block, the
// closing append, the finish). Reports MB/s (10^6 bytes), the uploader's rate against curl's, the uploader's rate
// without the fixed pause before its finish, and this process's peak resident memory.
//
//   build/bench/tarnwick_bench_dropbox_upload [--benchmark_filter=…]

#include "app/providers/dropbox/dropbox_client.h"
#include "app/providers/dropbox/dropbox_resumable_uploader.h"
#include "bench/bench_support.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>

namespace {

using tarnwick::DropboxClient;
using tarnwick::DropboxResumableUploader;
using tarnwick::DropboxUploadConfig;
using tarnwick::test::FakeCloudProcess;

constexpr qint64 fileSize = 1024LL * 1024 * 1024;
constexpr qint64 blockSize = DropboxUploadConfig::blockSize;
const QString account = QStringLiteral("bench@example.com");
const QStringList scopes { QStringLiteral("account_info.read"), QStringLiteral("files.content.read"),
    QStringLiteral("files.content.write"), QStringLiteral("files.metadata.read"),
    QStringLiteral("files.metadata.write") };

// The file, and the same bytes cut into blocks for curl.
struct BenchFiles {
    QTemporaryDir directory;
    QString file;
    QStringList blocks;

    BenchFiles()
    {
        file = directory.filePath(QStringLiteral("upload.bin"));
        QFile whole(file);
        if (!whole.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the benchmark's file");
        QByteArray block(blockSize, Qt::Uninitialized);
        quint64 state = 0x9E3779B97F4A7C15ULL;
        for (qint64 offset = 0; offset < fileSize; offset += blockSize) {
            tarnwick::bench::fillPattern(block, state);
            const QString path
                = directory.filePath(QStringLiteral("block-%1").arg(offset / blockSize, 4, 10, QLatin1Char('0')));
            QFile part(path);
            if (!part.open(QIODevice::WriteOnly) || part.write(block) != block.size()
                || whole.write(block) != block.size())
                throw std::runtime_error("cannot write the benchmark's blocks");
            blocks.append(path);
        }
    }
};

const BenchFiles& benchFiles()
{
    static const BenchFiles files;
    return files;
}

QString quoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

// One request of a curl configuration file (curl forgets every option at "next", the CA included). Without
// `answerToOutput` only the status is written out.
QString curlRequest(const QString& url, const QString& token, const QJsonObject& argument, const QString& bodyFile,
    const QString& caFile, bool answerToOutput = false)
{
    QString config;
    config += QStringLiteral("cacert = %1\n").arg(quoted(caFile));
    config += QStringLiteral("url = %1\n").arg(quoted(url));
    config += QStringLiteral("header = %1\n").arg(quoted(QStringLiteral("Authorization: Bearer ") + token));
    config += QStringLiteral("header = %1\n")
                  .arg(quoted(
                      QStringLiteral("Dropbox-API-Arg: ") + QString::fromLatin1(DropboxClient::headerSafe(argument))));
    config += QStringLiteral("header = \"Content-Type: application/octet-stream\"\nheader = \"Expect:\"\n");
    config += bodyFile.isEmpty() ? QStringLiteral("data-binary = \"\"\n")
                                 : QStringLiteral("data-binary = %1\n").arg(quoted(u'@' + bodyFile));
    if (!answerToOutput)
        config += QStringLiteral("output = \"/dev/null\"\nwrite-out = \"%{http_code}\\n\"\n");
    return config;
}

// Runs curl with a configuration; its standard output, empty when it failed.
QByteArray runCurl(const QString& config, const QString& configFile)
{
    QFile file(configFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0)
        return {};
    file.close();
    QProcess curl;
    curl.start(QStringLiteral("curl"), { QStringLiteral("-sS"), QStringLiteral("-K"), configFile });
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
        qWarning("curl failed (%d): %s", curl.exitCode(), curl.readAllStandardError().left(500).constData());
        return {};
    }
    return curl.readAllStandardOutput();
}

struct Cloud {
    QTemporaryDir data;
    std::unique_ptr<FakeCloudProcess> process;
    QString caFile;

    Cloud()
    {
        FakeCloudProcess::Options options;
        options.dataDirectory = data.path();
        options.extraArguments = { QStringLiteral("--quiet") };
        process = std::make_unique<FakeCloudProcess>(options);
        qputenv("TARNWICK_ENDPOINTS", process->endpointsFile().toLocal8Bit());
        caFile = data.filePath(QStringLiteral("ca.pem"));
        QFile ca(caFile);
        ca.open(QIODevice::WriteOnly);
        ca.write(process->caCertificatePem());
    }

    QString freshToken()
    {
        process->reset();
        process->createAccount(account);
        return process->issueToken(account, scopes, 36000);
    }
};

// curl's rate of this run (it runs first), for the uploader's ratio.
double curlMegabytesPerSecond = 0;

Cloud& cloud()
{
    static Cloud shared;
    return shared;
}

void dropboxUploaderThroughput(benchmark::State& state)
{
    const BenchFiles& files = benchFiles();
    Cloud& fake = cloud();
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString token = fake.freshToken();
        auto client = std::make_shared<DropboxClient>(token);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const QString stored = tarnwick::test::runTask(DropboxResumableUploader::uploadFile(
            files.file, QStringLiteral("/bench/upload.bin"), token, client, DropboxUploadConfig::driverDefault(), {}));
        seconds += timer.nsecsElapsed() / 1e9;
        if (stored != u"/bench/upload.bin") {
            state.SkipWithError("the upload did not store the file");
            break;
        }
    }
    const double pause = std::max(0.2, 0.05 * static_cast<double>(fileSize / blockSize)) * state.iterations();
    const double rate = fileSize * static_cast<double>(state.iterations()) / 1e6 / seconds;
    state.counters["MB_per_s"] = rate;
    if (curlMegabytesPerSecond > 0)
        state.counters["ratio_to_curl"] = rate / curlMegabytesPerSecond;
    state.counters["MB_per_s_without_finish_pause"]
        = fileSize * static_cast<double>(state.iterations()) / 1e6 / (seconds - pause);
    state.counters["finish_pause_s"] = pause / state.iterations();
    state.counters["peak_RSS_MiB"] = tarnwick::bench::peakResidentKiB() / 1024.0;
}

void curlSequentialThroughput(benchmark::State& state)
{
    const BenchFiles& files = benchFiles();
    Cloud& fake = cloud();
    const QJsonObject endpoints = fake.process->endpoints();
    const QString content = endpoints.value(QStringLiteral("dropboxContent")).toString() + QStringLiteral("/2/files/");
    const QString configFile = fake.data.filePath(QStringLiteral("curl.conf"));
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString token = fake.freshToken();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        const QByteArray started
            = runCurl(curlRequest(content + QStringLiteral("upload_session/start"), token,
                          { { QStringLiteral("session_type"), QStringLiteral("concurrent") } }, {}, fake.caFile, true),
                configFile);
        const QString session
            = QJsonDocument::fromJson(started).object().value(QStringLiteral("session_id")).toString();
        QString config;
        for (qsizetype i = 0; i < files.blocks.size(); ++i) {
            const QJsonObject cursor { { QStringLiteral("session_id"), session },
                { QStringLiteral("offset"), i * blockSize } };
            config += curlRequest(content + QStringLiteral("upload_session/append_v2"), token,
                          { { QStringLiteral("cursor"), cursor } }, files.blocks[i], fake.caFile)
                + QStringLiteral("next\n");
        }
        const QJsonObject end { { QStringLiteral("session_id"), session }, { QStringLiteral("offset"), fileSize } };
        config += curlRequest(content + QStringLiteral("upload_session/append_v2"), token,
                      { { QStringLiteral("cursor"), end }, { QStringLiteral("close"), true } }, {}, fake.caFile)
            + QStringLiteral("next\n");
        config += curlRequest(content + QStringLiteral("upload_session/finish"), token,
            { { QStringLiteral("cursor"), end },
                { QStringLiteral("commit"),
                    QJsonObject { { QStringLiteral("path"), QStringLiteral("/bench/curl.bin") },
                        { QStringLiteral("mode"), QStringLiteral("overwrite") } } } },
            {}, fake.caFile);
        const QList<QByteArray> codes = runCurl(config, configFile).trimmed().split('\n');
        seconds += timer.nsecsElapsed() / 1e9;
        if (session.isEmpty() || codes.size() != files.blocks.size() + 2
            || std::any_of(codes.begin(), codes.end(), [](const QByteArray& code) { return code != "200"; })) {
            qWarning("curl: session %s, %lld answers, first %s, last %s", qPrintable(session),
                static_cast<long long>(codes.size()), codes.value(0).constData(),
                codes.value(codes.size() - 1).constData());
            state.SkipWithError("curl's upload did not go through");
            break;
        }
    }
    curlMegabytesPerSecond = fileSize * static_cast<double>(state.iterations()) / 1e6 / seconds;
    state.counters["MB_per_s"] = curlMegabytesPerSecond;
}

BENCHMARK(curlSequentialThroughput)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(dropboxUploaderThroughput)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    tarnwick::TransferEngine::install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
