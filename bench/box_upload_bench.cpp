// One 1 GiB file through the Box resumable uploader against tarnwick-fake-cloud over HTTPS, and the same bytes sent by
// curl one part after another through the same upload session routes (open, parts with their digests, commit) of the
// same fake. Reports the rate of each (10^6 bytes per second), the uploader's ratio to curl's, and this process's peak
// resident memory while the uploader ran.
//
//   build/bench/tarnwick_bench_box_upload [--benchmark_repetitions=3]
//
// The machine should be quiet: the fake, curl and the uploader share its cores. The files (about 3 GiB with what the
// fake stores) go to the temporary folder: TMPDIR=/dev/shm keeps them in memory. Each sender starts from an empty fake
// with the set-up files on disk, and what it stored is checked before its figure counts.

#include "app/providers/box/box_resumable_uploader.h"
#include "bench/bench_support.h"
#include "bench/upload_bench_cloud.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;
using tarnwick::bench::UploadBenchCloud;

constexpr qint64 fileSize = 1024LL * 1024 * 1024;
// The fake's part size, which Box's sessions answer and both clients cut to.
constexpr qint64 partSize = 8LL * 1024 * 1024;
const QString account = QStringLiteral("bench@example.com");

// The source file, and the same bytes cut into curl's part files with their digests, written once.
struct SourceFiles {
    QTemporaryDir directory;
    QString path;
    QStringList parts;
    QStringList partDigests;
    QString wholeDigest;
    QString sha1Hex;

    SourceFiles()
    {
        path = directory.filePath(QStringLiteral("source.bin"));
        QCryptographicHash whole(QCryptographicHash::Sha1);
        parts = tarnwick::bench::writePatternFileAndChunks(
            path, QDir(directory.path()), fileSize, partSize, [&](const QByteArray& chunk) {
                whole.addData(chunk);
                partDigests.append(
                    QString::fromLatin1(QCryptographicHash::hash(chunk, QCryptographicHash::Sha1).toBase64()));
            });
        const QByteArray digest = whole.result();
        wholeDigest = QString::fromLatin1(digest.toBase64());
        sha1Hex = QString::fromLatin1(digest.toHex());
    }
};

// Opens a session, sends every part in one curl run that keeps its connection, then commits in a second run; true
// when Box's answer to the commit is 201.
bool uploadWithCurl(const UploadBenchCloud& cloud, const QString& token, const SourceFiles& files)
{
    const QUrl host = cloud.process().hostUrl(QStringLiteral("box-upload"), QStringLiteral("https"));
    const auto url = [&host](const QString& path) {
        QUrl target = host;
        target.setPath(path);
        return target.toString(QUrl::FullyEncoded).toStdString();
    };
    const std::string authorization = "Authorization: Bearer " + token.toStdString();
    const std::vector<std::string> common { "-sS", "--cacert", cloud.caFile().toStdString(), "-H", "Expect:", "-H",
        authorization };

    std::vector<std::string> opening { "curl" };
    opening.insert(opening.end(), common.begin(), common.end());
    opening.insert(opening.end(),
        { "-H", "Content-Type: application/json", "--data-binary",
            QStringLiteral("{\"folder_id\":\"0\",\"file_size\":%1,\"file_name\":\"curl.bin\"}")
                .arg(fileSize)
                .toStdString(),
            url(QStringLiteral("/api/2.0/files/upload_sessions")) });
    const QJsonObject session = QJsonDocument::fromJson(tarnwick::bench::runProgram(opening)).object();
    const QString sessionID = session.value(QStringLiteral("id")).toString();
    if (sessionID.isEmpty())
        return false;
    const std::string sessionUrl = url(QStringLiteral("/api/2.0/files/upload_sessions/") + sessionID);

    std::vector<std::string> sending { "curl" };
    for (qsizetype i = 0; i < files.parts.size(); ++i) {
        if (i > 0)
            sending.push_back("--next");
        const qint64 first = i * partSize;
        sending.insert(sending.end(), common.begin(), common.end());
        sending.insert(sending.end(),
            { "-w", "\n", "-H",
                "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(first + partSize - 1) + "/"
                    + std::to_string(fileSize),
                "-H", "Digest: sha=" + files.partDigests[i].toStdString(), "-H",
                "Content-Type: application/octet-stream", "-T", files.parts[i].toStdString(), sessionUrl });
    }
    QJsonArray parts;
    for (const QByteArray& line : tarnwick::bench::runProgram(sending).trimmed().split('\n'))
        parts.append(QJsonDocument::fromJson(line).object().value(QStringLiteral("part")));
    if (parts.size() != files.parts.size())
        return false;

    const QString commitBody = cloud.scratchFile(QStringLiteral("commit.json"));
    QFile body(commitBody);
    if (!body.open(QIODevice::WriteOnly))
        return false;
    body.write(QJsonDocument(QJsonObject { { QStringLiteral("parts"), parts } }).toJson(QJsonDocument::Compact));
    body.close();
    std::vector<std::string> committing { "curl" };
    committing.insert(committing.end(), common.begin(), common.end());
    committing.insert(committing.end(),
        { "-o", "/dev/null", "-w", "%{http_code}", "-H", "Content-Type: application/json", "-H",
            "Digest: sha=" + files.wholeDigest.toStdString(), "--data-binary", "@" + commitBody.toStdString(),
            sessionUrl + "/commit" });
    return tarnwick::bench::runProgram(committing).trimmed() == "201";
}

// An empty account with the fake's part size set again (emptying the fake resets its settings); answers its token.
QString emptyAccount(UploadBenchCloud& cloud)
{
    const QString token = cloud.emptyAccount(account, { QStringLiteral("root_readwrite") });
    cloud.process().control("PUT", QStringLiteral("/box/settings"), { { QStringLiteral("partSize"), partSize } });
    return token;
}

// The SHA-1 of every file the fake holds for the account.
QStringList storedChecksums(const UploadBenchCloud& cloud)
{
    return cloud.storedFileFacts(QStringLiteral("box"), account, QStringLiteral("sha1"));
}

void boxUploadAgainstCurl(benchmark::State& state)
{
    const SourceFiles* source = nullptr;
    try {
        static const SourceFiles made;
        source = &made;
    } catch (const std::exception& failure) {
        // Unwinding here removes whatever was written of the files.
        state.SkipWithError(failure.what());
        return;
    }
    const SourceFiles& files = *source;
    UploadBenchCloud cloud;

    double curlSeconds = 0;
    double uploaderSeconds = 0;
    double peakMiB = 0;
    // What the process held before the upload began (the peak starts from there).
    double baselineMiB = 0;
    for (auto _ : state) {
        tarnwick::bench::readIntoPageCache(QStringList(files.parts) << files.path);

        QString token = emptyAccount(cloud);
        QElapsedTimer timer;
        timer.start();
        bool whole = uploadWithCurl(cloud, token, files);
        curlSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        whole = whole && storedChecksums(cloud) == QStringList { files.sha1Hex };

        token = emptyAccount(cloud);
        tarnwick::bench::resetPeakResident();
        baselineMiB = std::max(baselineMiB, static_cast<double>(tarnwick::bench::peakResidentKiB()) / 1024.0);
        timer.restart();
        const BoxResumableUploader::UploadConfig config(partSize, 5, 1.0, 5, 50LL * 1024 * 1024);
        tarnwick::test::runTask(BoxResumableUploader::uploadFile(files.path, QStringLiteral("uploader.bin"),
            QStringLiteral("0"), token, config, {}, std::nullopt, std::nullopt));
        uploaderSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        peakMiB = std::max(peakMiB, static_cast<double>(tarnwick::bench::peakResidentKiB()) / 1024.0);
        whole = whole && storedChecksums(cloud) == QStringList { files.sha1Hex };

        if (!whole) {
            state.SkipWithError("an upload failed or arrived damaged");
            break;
        }
    }
    const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(fileSize) / 1e6;
    state.counters["curl_MB_per_s"] = megabytes / curlSeconds;
    state.counters["uploader_MB_per_s"] = megabytes / uploaderSeconds;
    state.counters["uploader_vs_curl"] = curlSeconds / uploaderSeconds;
    state.counters["uploader_peak_rss_MiB"] = peakMiB;
    state.counters["rss_before_upload_MiB"] = baselineMiB;
}

} // namespace

BENCHMARK(boxUploadAgainstCurl)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    return tarnwick::bench::runBenchmarks(argc, argv);
}
