// Restore from tarnwick-fake-cloud over HTTPS on loopback, through the restore view model, the restore driver and
// the Google Drive driver, as the restore screen runs it:
//   - one 1 GiB file stored plain, and one stored encrypted (decrypted on the way), against curl downloading the same
//     plain file from the same server into the same folder in the same run;
//   - a folder of 10,000 files of 4 KiB, downloaded one after another.
// Reports MB/s (10^6 bytes) or files/s, and the peak resident memory of this process during each restore. The
// restored bytes are checked against the fake's MD5 outside the timing. The summary after the table gives the
// ratios to curl.
//
//   build/bench/tarnwick_bench_restore [--benchmark_filter=…]
//
// The fake's files, the sealed copy and the restored files take about 4.5 GiB in $TMPDIR while it runs.

#include "app/encryption/temp_file_encryptor.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_drive_driver.h"
#include "app/restore/cloud_node.h"
#include "app/restore/restore_view_model.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "app/services/keychain/keychain_store.h"
#include "bench/bench_google_user.h"
#include "bench/bench_support.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>

#include <unistd.h>

using namespace tarnwick;
using test::FakeCloudProcess;

namespace {

constexpr qint64 bigSize = 1024LL * 1024 * 1024;
constexpr int smallCount = 10000;
constexpr qint64 smallSize = 4096;
const QString account = QStringLiteral("bench@example.com");

QString md5Of(const QString& path)
{
    QFile file(path);
    QCryptographicHash digest(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !digest.addData(&file))
        return QString();
    return QString::fromLatin1(digest.result().toHex());
}

// Writes `size` bytes of a fixed pseudo-random pattern, a few MiB at a time.
void writePattern(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the benchmark's source file");
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    quint64 state = 0x9E3779B97F4A7C15ULL;
    for (qint64 written = 0; written < size; written += block.size()) {
        bench::fillPattern(block, state);
        const qint64 length = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), length) != length)
            throw std::runtime_error("cannot write the benchmark's source file");
    }
}

// The fake with a backup root in the application data folder holding the big plain file, the big encrypted file and
// the folder of small files, and a signed-in Google account whose driver the view model restores through.
struct Setup {
    test::TempEnvironment environment;
    QTemporaryDir data;
    std::unique_ptr<FakeCloudProcess> cloud;
    QString token;
    QString caFile;
    QUrl driveHost;
    InMemoryKeychainStore keychain;
    std::shared_ptr<GoogleAuthService> googleAccount;
    std::shared_ptr<GoogleDriveDriver> driver;
    std::unique_ptr<RestoreViewModel> model;
    QTemporaryDir destination;

    CloudItem plainItem;
    CloudItem sealedItem;
    CloudItem folderItem;
    QString plainMD5;
    QString sealedPlainMD5;
    QMap<QString, QString> smallMD5;

    Setup()
    {
        KeychainStore::setSharedForTesting(&keychain);
        keychain.save(QStringLiteral("com.quorvane.Tarnwick.encryption"), QStringLiteral("master_key.google_drive"),
            QByteArray(32, '\x5a'));

        FakeCloudProcess::Options options;
        options.dataDirectory = data.path();
        // TARNWICK_BENCH_HTTP=1 uses the fake's plain HTTP listeners, to tell the cost of TLS from the rest.
        const bool plainHttp = qEnvironmentVariableIsSet("TARNWICK_BENCH_HTTP");
        if (plainHttp)
            options.scheme = QStringLiteral("http");
        cloud = std::make_unique<FakeCloudProcess>(options);
        environment.set("TARNWICK_ENDPOINTS", cloud->endpointsFile().toLocal8Bit());
        caFile = data.filePath(QStringLiteral("ca.pem"));
        QFile ca(caFile);
        if (!ca.open(QIODevice::WriteOnly) || ca.write(cloud->caCertificatePem()) <= 0)
            throw std::runtime_error("cannot write the fake's certificate");
        ca.close();
        driveHost = cloud->hostUrl(
            QStringLiteral("googleapis"), plainHttp ? QStringLiteral("http") : QStringLiteral("https"));
        cloud->createAccount(account);
        token = cloud->issueToken(account,
            { FakeCloudProcess::driveScope, FakeCloudProcess::driveAppDataScope, FakeCloudProcess::driveFileScope },
            7 * 24 * 3600);

        QJsonArray small;
        for (int i = 0; i < smallCount; ++i)
            small.append(
                QJsonObject { { QStringLiteral("name"), QStringLiteral("file-%1.bin").arg(i, 5, 10, QChar(u'0')) },
                    { QStringLiteral("size"), smallSize } });
        const QJsonArray created = cloud->seedDrive(account, QStringLiteral("appDataFolder"),
            { QJsonObject { { QStringLiteral("name"), QStringLiteral("TarnwickBackup") },
                { QStringLiteral("folder"), true },
                { QStringLiteral("children"),
                    QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("plain.bin") },
                                     { QStringLiteral("size"), bigSize } },
                        QJsonObject { { QStringLiteral("name"), QStringLiteral("many") },
                            { QStringLiteral("folder"), true }, { QStringLiteral("children"), small } } } } } });
        const QJsonObject root = created.at(0).toObject();
        const QJsonArray children = root.value(QStringLiteral("children")).toArray();
        plainItem = { children.at(0).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("plain.bin"),
            QString(), std::nullopt, bigSize, false };
        folderItem = { children.at(1).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("many"),
            QString(), std::nullopt, std::nullopt, true };
        plainMD5 = storedMD5(plainItem.id);
        for (const QJsonValue& file : children.at(1).toObject().value(QStringLiteral("children")).toArray())
            smallMD5.insert(file.toObject().value(QStringLiteral("name")).toString(),
                storedMD5(file.toObject().value(QStringLiteral("id")).toString()));

        uploadSealed(root.value(QStringLiteral("id")).toString());

        googleAccount = std::make_shared<GoogleAuthService>();
        googleAccount->setSignedInUser(bench::signedInGoogleUser(token));
        driver = std::make_shared<GoogleDriveDriver>(googleAccount);

        RestoreServices services = RestoreServices::live();
        services.activeProvider = [] { return StorageProviderIdentifier::googleDrive; };
        services.driverFor = [this](StorageProviderIdentifier) { return handOver(driver); };
        model = std::make_unique<RestoreViewModel>(services);
        model->attach(googleAccount);
    }

    ~Setup() { KeychainStore::setSharedForTesting(nullptr); }

    static QCoro::Task<std::shared_ptr<StorageDriver>> handOver(std::shared_ptr<StorageDriver> storageDriver)
    {
        co_return storageDriver;
    }

    QString storedMD5(const QString& id) const
    {
        return cloud->control("GET", QStringLiteral("/drive/accounts/%1/files/%2").arg(account, id))
            .json()
            .value(QStringLiteral("md5Checksum"))
            .toString();
    }

    // The same pattern as the plain file, sealed with the master key and uploaded in one resumable request.
    void uploadSealed(const QString& rootID)
    {
        const QString source = destination.filePath(QStringLiteral("source.bin"));
        writePattern(source, bigSize);
        sealedPlainMD5 = md5Of(source);
        const EncryptedCopy sealed = TempFileEncryptor::shared().encryptToTempFile(source);
        QFile::remove(source);
        const qint64 length = QFileInfo(sealed.path).size();
        const FakeCloudProcess::Reply opened = cloud->request(QStringLiteral("googleapis"), "POST",
            QStringLiteral("/upload/drive/v3/files?uploadType=resumable"),
            QStringLiteral(R"({"name":"sealed.bin","parents":["%1"]})").arg(rootID).toUtf8(),
            { { QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token },
                { QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=UTF-8") },
                { QStringLiteral("X-Upload-Content-Length"), QString::number(length) } });
        if (opened.status != 200)
            throw std::runtime_error("the fake refused the upload session");
        QUrl session(opened.headers.value(QStringLiteral("location")));
        const QUrl plainHost = cloud->hostUrl(QStringLiteral("googleapis"));
        session.setScheme(plainHost.scheme());
        session.setPort(plainHost.port());
        const QByteArray answer = bench::runProgram({ "curl", "-sS", "-X", "PUT", "-H", "Expect:", "-H",
            "Content-Range: bytes 0-" + std::to_string(length - 1) + "/" + std::to_string(length), "-T",
            sealed.path.toStdString(), session.toString(QUrl::FullyEncoded).toStdString() });
        sealed.cleanup();
        const QString id = QJsonDocument::fromJson(answer).object().value(QStringLiteral("id")).toString();
        if (id.isEmpty())
            throw std::runtime_error("the sealed upload did not complete");
        sealedItem = { id, QStringLiteral("sealed.bin"), QString(), std::nullopt, length, false };
    }
};

// Made once in main, before the benchmarks run, and dropped after them so that its files are gone.
std::unique_ptr<Setup> shared;

Setup& setup()
{
    return *shared;
}

std::map<std::string, double> ratesMBps;

void report(benchmark::State& state, double bytes, qint64 peakKiB)
{
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    if (peakKiB >= 0)
        state.counters["peak_rss_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}

// One restore of a node into the destination folder; false when it failed.
bool restoreOnce(const CloudItem& item)
{
    Setup& s = setup();
    CloudNode node(item);
    test::runTask(s.model->restore(&node, std::nullopt, s.destination.path()));
    return !s.model->restoreErrorMessage().has_value();
}

void restoreOneGiB(benchmark::State& state)
{
    Setup& s = setup();
    const bool sealed = state.range(0) != 0;
    const CloudItem& item = sealed ? s.sealedItem : s.plainItem;
    const QString target = s.destination.filePath(item.name);
    qint64 peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(target);
        ::sync();
        bench::resetPeakResident();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        const bool restored = restoreOnce(item);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        peak = std::max(peak, bench::peakResidentKiB());
        if (!restored || md5Of(target) != (sealed ? s.sealedPlainMD5 : s.plainMD5)) {
            state.SkipWithError("the restore failed or delivered other bytes");
            break;
        }
        state.ResumeTiming();
    }
    const double bytes = static_cast<double>(state.iterations()) * bigSize;
    report(state, bytes, peak);
    ratesMBps[sealed ? "encrypted" : "plain"] = bytes / 1e6 / seconds;
}

// curl into a file of the destination folder; with the argument 1 the file is also flushed to disk afterwards, as a
// restore does before it replaces anything.
void curlOneGiB(benchmark::State& state)
{
    Setup& s = setup();
    const bool synced = state.range(0) != 0;
    const QString target = s.destination.filePath(QStringLiteral("curl.bin"));
    const std::string url
        = s.driveHost.toString().toStdString() + "/drive/v3/files/" + s.plainItem.id.toStdString() + "?alt=media";
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(target);
        ::sync();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        const QByteArray code = bench::runProgram({ "curl", "-sS", "--cacert", s.caFile.toStdString(), "-H",
            "Authorization: Bearer " + s.token.toStdString(), "-o", target.toStdString(), "-w", "%{http_code}", url });
        if (synced) {
            QFile written(target);
            if (written.open(QIODevice::ReadOnly))
                ::fsync(written.handle());
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        if (code != "200" || md5Of(target) != s.plainMD5) {
            state.SkipWithError("curl failed or delivered other bytes");
            break;
        }
        state.ResumeTiming();
    }
    QFile::remove(target);
    const double bytes = static_cast<double>(state.iterations()) * bigSize;
    report(state, bytes, -1);
    ratesMBps[synced ? "curl+fsync" : "curl"] = bytes / 1e6 / seconds;
}

void restoreManySmallFiles(benchmark::State& state)
{
    Setup& s = setup();
    const QString target = s.destination.filePath(s.folderItem.name);
    qint64 peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QDir(target).removeRecursively();
        ::sync();
        bench::resetPeakResident();
        state.ResumeTiming();
        const bool restored = restoreOnce(s.folderItem);
        state.PauseTiming();
        peak = std::max(peak, bench::peakResidentKiB());
        const QStringList names = QDir(target).entryList(QDir::Files | QDir::Hidden);
        bool intact = restored && names.size() == smallCount;
        for (qsizetype i = 0; intact && i < names.size(); i += 997)
            intact = md5Of(target + u'/' + names[i]) == s.smallMD5.value(names[i]);
        if (!intact) {
            state.SkipWithError("the folder restore failed or delivered other bytes");
            break;
        }
        state.ResumeTiming();
    }
    QDir(target).removeRecursively();
    state.counters["files_per_s"]
        = benchmark::Counter(static_cast<double>(state.iterations()) * smallCount, benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

} // namespace

BENCHMARK(curlOneGiB)->ArgName("fsync")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(restoreOneGiB)
    ->ArgName("encrypted")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(restoreManySmallFiles)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    TransferEngine::install();
    benchmark::Initialize(&argc, argv);
    shared = std::make_unique<Setup>();
    benchmark::RunSpecifiedBenchmarks();
    for (const char* reference : { "curl", "curl+fsync" }) {
        if (!ratesMBps.contains(reference) || ratesMBps[reference] <= 0)
            continue;
        for (const char* name : { "plain", "encrypted" }) {
            if (ratesMBps.contains(name))
                std::cout << "restore " << name << ": " << ratesMBps[name]
                          << " MB/s = " << 100.0 * ratesMBps[name] / ratesMBps[reference] << " % of " << reference
                          << " (" << ratesMBps[reference] << " MB/s)\n";
        }
    }
    shared.reset();
    benchmark::Shutdown();
    return 0;
}
