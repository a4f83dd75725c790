// One 1 GiB file through the Dropbox uploader (a concurrent session with the driver's window of 4 blocks in flight)
// against tarnwick-fake-cloud over HTTPS on loopback, and the same bytes through the same routes by curl, one request
// after the other on one connection (session start, every 4 MiB block, the closing append, the finish). Reports the
// rate of each (10^6 bytes per second), the uploader's ratio to curl's, the uploader's rate without the fixed pause
// before its finish, and this process's peak resident memory while the uploader ran.
//
//   build/bench/tarnwick_bench_dropbox_upload [--benchmark_repetitions=3]
//
// The machine should be quiet: the fake, curl and the uploader share its cores. The files (about 3 GiB with what the
// fake stores) go to the temporary folder: TMPDIR=/dev/shm keeps them in memory. Each sender starts from an empty fake
// with the set-up files on disk, and what it stored is checked before its figure counts.

#include "app/providers/dropbox/dropbox_client.h"
#include "app/providers/dropbox/dropbox_resumable_uploader.h"
#include "bench/bench_support.h"
#include "bench/upload_bench_cloud.h"
#include "tests/support/run_task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using namespace tarnwick;
using tarnwick::bench::UploadBenchCloud;

constexpr qint64 fileSize = 1024LL * 1024 * 1024;
constexpr qint64 blockSize = DropboxUploadConfig::blockSize;
const QString account = QStringLiteral("bench@example.com");
const QStringList scopes { QStringLiteral("account_info.read"), QStringLiteral("files.content.read"),
    QStringLiteral("files.content.write"), QStringLiteral("files.metadata.read"),
    QStringLiteral("files.metadata.write") };
const QString uploaderPath = QStringLiteral("/bench/upload.bin");

// The source file, and the same bytes cut into curl's 4 MiB blocks, written once, with the file's Dropbox content hash
// (the SHA-256 of its blocks' SHA-256 digests).
struct SourceFiles {
    QTemporaryDir directory;
    QString path;
    QStringList blocks;
    QString contentHash;

    SourceFiles()
    {
        path = directory.filePath(QStringLiteral("source.bin"));
        QCryptographicHash whole(QCryptographicHash::Sha256);
        blocks = tarnwick::bench::writePatternFileAndChunks(
            path, QDir(directory.path()), fileSize, blockSize, [&whole](const QByteArray& block) {
                whole.addData(QCryptographicHash::hash(block, QCryptographicHash::Sha256));
            });
        contentHash = QString::fromLatin1(whole.result().toHex());
    }
};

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

// Starts a session, then sends every block, the closing append and the finish in one curl run that keeps its
// connection; true when Dropbox answered every request with 200.
bool uploadWithCurl(const UploadBenchCloud& cloud, const QString& token, const SourceFiles& files)
{
    const QString content
        = cloud.process().endpoints().value(QStringLiteral("dropboxContent")).toString() + QStringLiteral("/2/files/");
    const QString caFile = cloud.caFile();
    const QString configFile = cloud.scratchFile(QStringLiteral("curl.conf"));
    const QByteArray started
        = runCurl(curlRequest(content + QStringLiteral("upload_session/start"), token,
                      { { QStringLiteral("session_type"), QStringLiteral("concurrent") } }, {}, caFile, true),
            configFile);
    const QString session = QJsonDocument::fromJson(started).object().value(QStringLiteral("session_id")).toString();
    if (session.isEmpty())
        return false;
    QString config;
    for (qsizetype i = 0; i < files.blocks.size(); ++i) {
        const QJsonObject cursor { { QStringLiteral("session_id"), session },
            { QStringLiteral("offset"), i * blockSize } };
        config += curlRequest(content + QStringLiteral("upload_session/append_v2"), token,
                      { { QStringLiteral("cursor"), cursor } }, files.blocks[i], caFile)
            + QStringLiteral("next\n");
    }
    const QJsonObject end { { QStringLiteral("session_id"), session }, { QStringLiteral("offset"), fileSize } };
    config += curlRequest(content + QStringLiteral("upload_session/append_v2"), token,
                  { { QStringLiteral("cursor"), end }, { QStringLiteral("close"), true } }, {}, caFile)
        + QStringLiteral("next\n");
    config += curlRequest(content + QStringLiteral("upload_session/finish"), token,
        { { QStringLiteral("cursor"), end },
            { QStringLiteral("commit"),
                QJsonObject { { QStringLiteral("path"), QStringLiteral("/bench/curl.bin") },
                    { QStringLiteral("mode"), QStringLiteral("overwrite") } } } },
        {}, caFile);
    const QList<QByteArray> codes = runCurl(config, configFile).trimmed().split('\n');
    if (codes.size() != files.blocks.size() + 2
        || std::any_of(codes.begin(), codes.end(), [](const QByteArray& code) { return code != "200"; })) {
        qWarning("curl: %lld answers, first %s, last %s", static_cast<long long>(codes.size()),
            codes.value(0).constData(), codes.value(codes.size() - 1).constData());
        return false;
    }
    return true;
}

// The content hash of every file the fake holds for the account.
QStringList storedContentHashes(const UploadBenchCloud& cloud)
{
    return cloud.storedFileFacts(QStringLiteral("dropbox"), account, QStringLiteral("contentHash"));
}

void dropboxUploadAgainstCurl(benchmark::State& state)
{
    static const SourceFiles files;
    UploadBenchCloud cloud;

    double curlSeconds = 0;
    double uploaderSeconds = 0;
    double peakMiB = 0;
    for (auto _ : state) {
        tarnwick::bench::readIntoPageCache(QStringList(files.blocks) << files.path);

        QString token = cloud.emptyAccount(account, scopes);
        QElapsedTimer timer;
        timer.start();
        bool whole = uploadWithCurl(cloud, token, files);
        curlSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        whole = whole && storedContentHashes(cloud) == QStringList { files.contentHash };

        token = cloud.emptyAccount(account, scopes);
        auto client = std::make_shared<DropboxClient>(token);
        tarnwick::bench::resetPeakResident();
        timer.restart();
        const QString stored = tarnwick::test::runTask(DropboxResumableUploader::uploadFile(
            files.path, uploaderPath, token, client, DropboxUploadConfig::driverDefault(), {}));
        uploaderSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        peakMiB = std::max(peakMiB, static_cast<double>(tarnwick::bench::peakResidentKiB()) / 1024.0);
        whole = whole && stored == uploaderPath && storedContentHashes(cloud) == QStringList { files.contentHash };

        if (!whole) {
            state.SkipWithError("an upload failed or arrived damaged");
            break;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    const double megabytes = iterations * static_cast<double>(fileSize) / 1e6;
    // The uploader waits this long before its finish, whatever the link.
    const double pause = std::max(0.2, 0.05 * static_cast<double>(fileSize / blockSize));
    state.counters["curl_MB_per_s"] = megabytes / curlSeconds;
    state.counters["uploader_MB_per_s"] = megabytes / uploaderSeconds;
    state.counters["uploader_vs_curl"] = curlSeconds / uploaderSeconds;
    state.counters["uploader_MB_per_s_without_finish_pause"] = megabytes / (uploaderSeconds - pause * iterations);
    state.counters["finish_pause_s"] = pause;
    state.counters["uploader_peak_rss_MiB"] = peakMiB;
}

} // namespace

BENCHMARK(dropboxUploadAgainstCurl)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    return tarnwick::bench::runBenchmarks(argc, argv);
}
