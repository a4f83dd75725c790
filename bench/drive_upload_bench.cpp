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
#include "bench/upload_bench_cloud.h"
#include "core/platform/shared_defaults.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using namespace tarnwick;
using tarnwick::bench::UploadBenchCloud;
using tarnwick::test::FakeCloudProcess;

// 1 GiB is exactly 128 chunks of 8 MiB, so every Content-Range that uploadWithCurl builds covers a
// whole chunk, the last one ending at byte 1073741823.
constexpr qint64 fileSize = 1024LL * 1024 * 1024;
constexpr qint64 chunkSize = 8LL * 1024 * 1024;
// Every emptyAccount call and every storedFileFacts lookup uses this same account, so the checks
// read what that upload stored.
const QString account = QStringLiteral("bench@example.com");
const QStringList scopes { FakeCloudProcess::driveScope };

// The source file, and the same bytes cut into curl's chunk files, written once.
struct SourceFiles {
    // The folder is removed when this object is destroyed; because `files` is a function-local
    // static, the source and its chunks last until the process exits.
    QTemporaryDir directory;
    QString path;
    QStringList chunks;
    QString md5;

    // The writer's callback feeds each chunk to the digest as it is written, so the file is never
    // read back; `md5` is later compared with the fake's md5Checksum.
    SourceFiles()
    {
        path = directory.filePath(QStringLiteral("source.bin"));
        QCryptographicHash digest(QCryptographicHash::Md5);
        chunks = tarnwick::bench::writePatternFileAndChunks(path, QDir(directory.path()), fileSize, chunkSize,
            [&digest](const QByteArray& chunk) { digest.addData(chunk); });
        md5 = QString::fromLatin1(digest.result().toHex());
    }
};

// Every chunk in one curl run that keeps its connection, as the uploader does; true when all were acknowledged.
bool uploadWithCurl(
    const FakeCloudProcess& cloud, const QString& token, const SourceFiles& files, const QString& caFile)
{
    // The session is opened through the fake's request helper, not curl, but the caller's timer is
    // already running, so curl's figure includes this request.
    const FakeCloudProcess::Reply opened = cloud.request(QStringLiteral("googleapis"), "POST",
        QStringLiteral("/upload/drive/v3/files?uploadType=resumable"), QByteArray("{\"name\":\"curl.bin\"}"),
        { { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token },
            { QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=UTF-8") },
            { QStringLiteral("X-Upload-Content-Length"), QString::number(fileSize) } });
    // Only the scheme and port come from the HTTPS host URL; the host, path and query of the
    // returned location are kept, so the chunks go over HTTPS whatever the location names.
    QUrl session(opened.headers.value(QStringLiteral("location")));
    const QUrl https = cloud.hostUrl(QStringLiteral("googleapis"), QStringLiteral("https"));
    session.setScheme(https.scheme());
    session.setPort(https.port());
    const std::string url = session.toString(QUrl::FullyEncoded).toStdString();
    std::vector<std::string> arguments { "curl" };
    // Each chunk gets a full option group after --next, because curl drops earlier options there;
    // for i = 1, first is 8388608 and the range is "bytes 8388608-16777215/1073741824"; the empty
    // "Expect:" header stops curl waiting for a 100-continue.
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
    // Each group writes one status line, and trimmed() drops the final newline, so the split gives
    // one code per chunk; only the count and the final code are checked.
    const QList<QByteArray> codes = tarnwick::bench::runProgram(arguments).trimmed().split('\n');
    return codes.size() == files.chunks.size() && codes.last() == "201";
}

// The md5 of every file the fake holds for the account.
QStringList storedChecksums(const UploadBenchCloud& cloud)
{
    return cloud.storedFileFacts(QStringLiteral("drive"), account, QStringLiteral("md5Checksum"));
}

// Wall time of one uploader run and this process's peak resident memory in MiB, read as soon as
// that run returns.
struct Timed {
    double seconds = 0;
    double peakMiB = 0;
};

// The peak is reset just before the timer starts, so it reflects this upload; the chunk size
// matches curl's 8 MiB, so both senders send requests of the same size.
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

// Each iteration runs curl, the plain uploader and the encrypted uploader in that order; each
// starts from emptyAccount's fresh token, so the stored-file checks see only that sender's file.
void driveUploadAgainstCurl(benchmark::State& state)
{
    // Static so the 1 GiB source and its chunks are written once per process, across all
    // repetitions.
    static const SourceFiles files;
    UploadBenchCloud cloud;

    InMemoryKeychainStore keyring;
    // The in-memory keyring becomes the shared store until it is reset to nullptr after the loop,
    // so `keyring` must outlive every upload.
    KeychainStore::setSharedForTesting(&keyring);
    SharedDefaults& defaults = BackupConstants::sharedDefaults();

    double curlSeconds = 0;
    Timed plain;
    Timed encrypted;
    for (auto _ : state) {
        // Runs each iteration so that no sender pays for disk reads the others skipped.
        tarnwick::bench::readIntoPageCache(QStringList(files.chunks) << files.path);
        // One session object serves both uploader runs of this iteration.
        const auto session = std::make_shared<DriveUploadSession>(4);

        QString token = cloud.emptyAccount(account, scopes);
        QElapsedTimer timer;
        timer.start();
        bool whole = uploadWithCurl(cloud.process(), token, files, cloud.caFile());
        curlSeconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
        whole = whole && storedChecksums(cloud) == QStringList { files.md5 };

        token = cloud.emptyAccount(account, scopes);
        // With the flag removed the run is plain; it is set only for the encrypted run and removed
        // again afterwards, so the next iteration's curl and plain runs start without it.
        defaults.remove(QStringLiteral("isEncryptionEnabled"));
        const Timed plainRun = uploadThroughUploader(files, token, session);
        whole = whole && storedChecksums(cloud) == QStringList { files.md5 };

        token = cloud.emptyAccount(account, scopes);
        defaults.setValue(QStringLiteral("isEncryptionEnabled"), true);
        // Saves a fixed 32-byte master key under the Google Drive master-key account, so the
        // encrypted run has a key to use.
        keyring.save(KeychainService::shared().serviceName(),
            KeyLifecycleManager::masterKeyAccount(StorageProviderIdentifier::googleDrive), QByteArray(32, 'k'));
        const Timed encryptedRun = uploadThroughUploader(files, token, session);
        defaults.remove(QStringLiteral("isEncryptionEnabled"));
        // The encrypted file has bytes of its own: it only has to be there.
        whole = whole && storedChecksums(cloud).size() == 1;

        if (!whole) {
            state.SkipWithError("an upload failed or arrived damaged");
            break;
        }
        // Seconds add up over iterations, while peak memory keeps the largest value seen.
        plain.seconds += plainRun.seconds;
        plain.peakMiB = std::max(plain.peakMiB, plainRun.peakMiB);
        encrypted.seconds += encryptedRun.seconds;
        encrypted.peakMiB = std::max(encrypted.peakMiB, encryptedRun.peakMiB);
    }
    KeychainStore::setSharedForTesting(nullptr);
    // With one iteration this is 1073.741824 MB, so a 10-second upload reports about 107.4 MB/s.
    const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(fileSize) / 1e6;
    state.counters["curl_MB_per_s"] = megabytes / curlSeconds;
    state.counters["plain_MB_per_s"] = megabytes / plain.seconds;
    state.counters["encrypted_MB_per_s"] = megabytes / encrypted.seconds;
    // Above 1 means the uploader beat curl: curl taking 8 s against a plain run of 10 s gives 0.8.
    state.counters["plain_vs_curl"] = curlSeconds / plain.seconds;
    state.counters["encrypted_vs_curl"] = curlSeconds / encrypted.seconds;
    state.counters["plain_peak_rss_MiB"] = plain.peakMiB;
    state.counters["encrypted_peak_rss_MiB"] = encrypted.peakMiB;
}

} // namespace

// Wall time is used because the work runs in curl and the fake as well as here; each repetition is
// a single iteration.
BENCHMARK(driveUploadAgainstCurl)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv)
{
    return tarnwick::bench::runBenchmarks(argc, argv);
}
