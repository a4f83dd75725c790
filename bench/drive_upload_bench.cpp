// One 1 GiB file through the Drive resumable uploader against tarnwick-fake-cloud over HTTPS, plain and encrypted,
// and the same file sent by curl in chunks of the same size to the same fake. Reports the rate of each (10^6 bytes
// per second, the encrypted one including its encryption), their ratio to curl's, and this process's peak resident
// memory while each upload ran.
//
//   build/bench/tarnwick_bench_drive_upload [--benchmark_repetitions=3]
//
// The machine should be quiet: the fake, curl and the uploader share its cores.

#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_service.h"
#include "app/providers/google_drive/drive_resumable_uploader.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "app/services/backup_constants.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "bench/bench_support.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace tarnwick;
using tarnwick::test::FakeCloudProcess;

constexpr qint64 fileSize = 1024LL * 1024 * 1024;
constexpr qint64 chunkSize = 8LL * 1024 * 1024;
const QString account = QStringLiteral("bench@example.com");

// The source file, and the same bytes cut into curl's chunk files, written once.
struct SourceFiles {
    QTemporaryDir directory;
    QString path;
    QStringList chunks;
    QString md5;

    SourceFiles()
    {
        path = directory.filePath(QStringLiteral("source.bin"));
        QFile source(path);
        if (!source.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the source file");
        QCryptographicHash digest(QCryptographicHash::Md5);
        QByteArray chunk(chunkSize, Qt::Uninitialized);
        quint64 state = 0x9E3779B97F4A7C15ULL;
        for (qint64 offset = 0; offset < fileSize; offset += chunkSize) {
            tarnwick::bench::fillPattern(chunk, state);
            digest.addData(chunk);
            source.write(chunk);
            const QString piece
                = directory.filePath(QStringLiteral("chunk-%1").arg(offset / chunkSize, 3, 10, QLatin1Char('0')));
            QFile file(piece);
            if (!file.open(QIODevice::WriteOnly) || file.write(chunk) != chunk.size())
                throw std::runtime_error("cannot write a chunk file");
            chunks.append(piece);
        }
        md5 = QString::fromLatin1(digest.result().toHex());
    }
};

// Every chunk in one curl run that keeps its connection, as the uploader does; true when all were acknowledged.
bool uploadWithCurl(
    const FakeCloudProcess& cloud, const QString& token, const SourceFiles& files, const QString& caFile)
{
    const FakeCloudProcess::Reply opened = cloud.request(QStringLiteral("googleapis"), "POST",
        QStringLiteral("/upload/drive/v3/files?uploadType=resumable"), QByteArray("{\"name\":\"curl.bin\"}"),
        { { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token },
            { QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=UTF-8") },
            { QStringLiteral("X-Upload-Content-Length"), QString::number(fileSize) } });
    QUrl session(opened.headers.value(QStringLiteral("location")));
    const QUrl https = cloud.hostUrl(QStringLiteral("googleapis"), QStringLiteral("https"));
    session.setScheme(https.scheme());
    session.setPort(https.port());
    const std::string url = session.toString(QUrl::FullyEncoded).toStdString();
    std::vector<std::string> arguments { "curl" };
    for (qsizetype i = 0; i < files.chunks.size(); ++i) {
        if (i > 0)
            arguments.push_back("--next");
        const qint64 first = i * chunkSize;
        arguments.insert(arguments.end(),
            { "-sS", "-o", "/dev/null", "-w", "%{http_code}\n", "--cacert", caFile.toStdString(), "-H", "Expect:", "-H",
                "Authorization: Bearer " + token.toStdString(), "-H",
                "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(first + chunkSize - 1) + "/"
                    + std::to_string(fileSize),
                "-T", files.chunks[i].toStdString(), url });
    }
    const QList<QByteArray> codes = tarnwick::bench::runProgram(arguments).trimmed().split('\n');
    return codes.size() == files.chunks.size() && codes.last() == "201";
}

// The md5 of every file the fake holds for the account.
QStringList storedChecksums(const FakeCloudProcess& cloud)
{
    QStringList sums;
    const QJsonArray children = cloud.control("GET", QStringLiteral("/drive/accounts/%1/tree").arg(account))
                                    .json()
                                    .value(QStringLiteral("children"))
                                    .toArray();
    for (const QJsonValue& file : children)
        sums.append(file.toObject().value(QStringLiteral("md5Checksum")).toString());
    return sums;
}

struct Timed {
    double seconds = 0;
    double peakMiB = 0;
};

Timed uploadThroughUploader(const SourceFiles& files, const QString& token, std::shared_ptr<DriveUploadSession> session)
{
    DriveUploadRequest request;
    request.filePath = files.path;
    request.accessToken = token;
    request.session = std::move(session);
    request.config = DriveUploadConfig::make(chunkSize, 6, 0.5, 4);
    tarnwick::bench::resetPeakResident();
    QElapsedTimer timer;
    timer.start();
    tarnwick::test::runTask(DriveResumableUploader::uploadFile(std::move(request)));
    return { static_cast<double>(timer.nsecsElapsed()) / 1e9,
        static_cast<double>(tarnwick::bench::peakResidentKiB()) / 1024.0 };
}

void driveUploadAgainstCurl(benchmark::State& state)
{
    static const SourceFiles files;
    QTemporaryDir data;
    FakeCloudProcess::Options options;
    options.dataDirectory = data.path();
    FakeCloudProcess cloud(options);
    qputenv("TARNWICK_ENDPOINTS", cloud.endpointsFile().toLocal8Bit());
    const QString caFile = data.filePath(QStringLiteral("ca.pem"));
    QFile ca(caFile);
    ca.open(QIODevice::WriteOnly);
    ca.write(cloud.caCertificatePem());
    ca.close();

    InMemoryKeychainStore keyring;
    KeychainStore::setSharedForTesting(&keyring);
    SharedDefaults& defaults = BackupConstants::sharedDefaults();

    double curlSeconds = 0;
    Timed plain;
    Timed encrypted;
    for (auto _ : state) {
        cloud.reset();
        cloud.createAccount(account);
        const QString token = cloud.issueToken(account, { FakeCloudProcess::driveScope }, 36000);
        // Everything the three uploads read comes from the page cache alike.
        tarnwick::bench::runProgram({ "cat", files.path.toStdString(), files.chunks.first().toStdString() });
        const auto session = std::make_shared<DriveUploadSession>(4);

        QElapsedTimer timer;
        timer.start();
        const bool curlDone = uploadWithCurl(cloud, token, files, caFile);
        curlSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;

        defaults.remove(QStringLiteral("isEncryptionEnabled"));
        const Timed plainRun = uploadThroughUploader(files, token, session);

        defaults.setValue(QStringLiteral("isEncryptionEnabled"), true);
        keyring.save(KeychainService::shared().serviceName(),
            KeyLifecycleManager::masterKeyAccount(StorageProviderIdentifier::googleDrive), QByteArray(32, 'k'));
        const Timed encryptedRun = uploadThroughUploader(files, token, session);
        defaults.remove(QStringLiteral("isEncryptionEnabled"));

        const QStringList sums = storedChecksums(cloud);
        if (!curlDone || sums.size() != 3 || sums.count(files.md5) != 2) {
            state.SkipWithError("an upload failed or arrived damaged");
            break;
        }
        plain.seconds += plainRun.seconds;
        plain.peakMiB = std::max(plain.peakMiB, plainRun.peakMiB);
        encrypted.seconds += encryptedRun.seconds;
        encrypted.peakMiB = std::max(encrypted.peakMiB, encryptedRun.peakMiB);
    }
    KeychainStore::setSharedForTesting(nullptr);
    const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(fileSize) / 1e6;
    state.counters["curl_MB_per_s"] = megabytes / curlSeconds;
    state.counters["plain_MB_per_s"] = megabytes / plain.seconds;
    state.counters["encrypted_MB_per_s"] = megabytes / encrypted.seconds;
    state.counters["plain_vs_curl"] = curlSeconds / plain.seconds;
    state.counters["encrypted_vs_curl"] = curlSeconds / encrypted.seconds;
    state.counters["plain_peak_rss_MiB"] = plain.peakMiB;
    state.counters["encrypted_peak_rss_MiB"] = encrypted.peakMiB;
}

} // namespace

BENCHMARK(driveUploadAgainstCurl)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    // A private home and container: the benchmark never touches the user's preferences or keyring.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("TARNWICK_GROUP_CONTAINER", (home.path() + QStringLiteral("/container")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
