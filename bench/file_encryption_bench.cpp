// Throughput and memory of the file converters on large files: 1 GiB each way, then 4 GiB each way; and how fast an
// upload can take the encrypted form of 1 GiB from a growing copy in chunks of 8 MiB (the encrypted road's ceiling
// before the network).
//
// The files live in the private temporary folder and are removed at the end. Each benchmark reports its own peak
// resident memory ("peak_rss_MiB": the high-water mark, reset before the benchmark) and the process's peak so far
// ("ru_maxrss_MiB").

#include "app/encryption/growing_encrypted_copy.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_service.h"
#include "app/encryption/temp_file_decryptor.h"
#include "app/encryption/temp_file_encryptor.h"
#include "app/services/keychain/in_memory_keychain_store.h"

#include "bench/bench_support.h"
#include "core/platform/container_paths.h"
#include "tests/support/run_task.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace tarnwick;

namespace {

constexpr qint64 mebibyte = qint64(1) << 20;
constexpr qint64 gibibyte = qint64(1) << 30;
const QString serviceName = QStringLiteral("com.quorvane.Tarnwick.encryption");

struct Setup {
    InMemoryKeychainStore keychainStore;
    KeychainService keychain { serviceName };
    KeyLifecycleManager keys { keychain };
    TempFileEncryptor encryptor { keys };
    TempFileDecryptor decryptor { keys };
    QString folder;
};

Setup* setup = nullptr;

QString plainPath(qint64 size)
{
    return setup->folder + QStringLiteral("/plain-%1.bin").arg(size / gibibyte);
}
QString encryptedPath(qint64 size)
{
    return setup->folder + QStringLiteral("/encrypted-%1.bin").arg(size / gibibyte);
}

// Writes `size` bytes of non-repeating data in 1 MiB chunks.
bool writeLargeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(mebibyte, Qt::Uninitialized);
    quint64 state = 0x9e3779b97f4a7c15ULL;
    for (qint64 written = 0; written < size; written += mebibyte) {
        bench::fillPattern(chunk, state);
        if (file.write(chunk) != chunk.size())
            return false;
    }
    return true;
}

// Lets the disk catch up with earlier writes, so that no run pays for the one before it.
void settle()
{
    ::sync();
}

void reportMemory(benchmark::State& state)
{
    state.counters["peak_rss_MiB"] = static_cast<double>(bench::peakResidentKiB()) / 1024.0;
    state.counters["ru_maxrss_MiB"] = static_cast<double>(bench::lifetimePeakResidentKiB()) / 1024.0;
}

// The plain and encrypted files of one size; those of the size before are removed first, so only one size takes
// disk and page cache at a time.
bool prepareFiles(qint64 size)
{
    static qint64 prepared = 0;
    if (prepared == size)
        return true;
    if (prepared != 0) {
        QFile::remove(plainPath(prepared));
        QFile::remove(encryptedPath(prepared));
    }
    prepared = 0;
    if (!writeLargeFile(plainPath(size), size))
        return false;
    const EncryptedCopy copy = setup->encryptor.encryptToTempFile(plainPath(size));
    if (::rename(QFile::encodeName(copy.path).constData(), QFile::encodeName(encryptedPath(size)).constData()) != 0)
        return false;
    // Only the copy's own folder is left.
    copy.cleanup();
    prepared = size;
    return true;
}

void encryptFile(benchmark::State& state)
{
    const qint64 size = state.range(0);
    if (!prepareFiles(size)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    // One untimed run first: the timed runs then find memory and caches as a long-running process would.
    setup->encryptor.encryptToTempFile(plainPath(size)).cleanup();
    settle();
    bench::resetPeakResident();
    for (auto _ : state) {
        const EncryptedCopy copy = setup->encryptor.encryptToTempFile(plainPath(size));
        state.PauseTiming();
        copy.cleanup();
        settle();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
    reportMemory(state);
}

void decryptFile(benchmark::State& state)
{
    const qint64 size = state.range(0);
    const QString destination = setup->folder + QStringLiteral("/restored.bin");
    if (!prepareFiles(size)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    setup->decryptor.decryptFile(encryptedPath(size), destination);
    QFile::remove(destination);
    settle();
    bench::resetPeakResident();
    for (auto _ : state) {
        setup->decryptor.decryptFile(encryptedPath(size), destination);
        state.PauseTiming();
        QFile::remove(destination);
        settle();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * size);
    reportMemory(state);
}

// Takes every chunk once it is written and releases it, as an upload does once Drive acknowledged it.
void takeEncryptedChunks(benchmark::State& state)
{
    const qint64 size = state.range(0);
    constexpr qint64 chunk = 8 * mebibyte;
    if (!prepareFiles(size)) {
        state.SkipWithError("cannot write the benchmark files");
        return;
    }
    QFile source(plainPath(size));
    bench::resetPeakResident();
    for (auto _ : state) {
        if (!source.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot open the plain file");
            return;
        }
        const auto copy = setup->encryptor.startEncryptedCopy(source.handle(), source.fileName(), size);
        for (qint64 offset = 0; offset < copy->size(); offset += chunk) {
            const qint64 end = std::min(offset + chunk, copy->size());
            test::runTask(copy->waitUntilWritten(end));
            benchmark::DoNotOptimize(copy->read(offset, end - offset));
            copy->release(end);
        }
        source.close();
    }
    state.SetBytesProcessed(state.iterations() * size);
    reportMemory(state);
}

BENCHMARK(takeEncryptedChunks)->Arg(gibibyte)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encryptFile)->Arg(gibibyte)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decryptFile)->Arg(gibibyte)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(encryptFile)->Arg(4 * gibibyte)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decryptFile)->Arg(4 * gibibyte)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The growing copy's waits resume on an event loop.
    QCoreApplication application(argc, argv);
    // Never the real home or container.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("TARNWICK_GROUP_CONTAINER", QFile::encodeName(home.path() + QStringLiteral("/container")));

    Setup state;
    setup = &state;
    KeychainStore::setSharedForTesting(&state.keychainStore);
    state.keychainStore.save(serviceName, KeyLifecycleManager::masterKeyAccount(StorageProviderIdentifier::googleDrive),
        QByteArray(32, '\x5a'));

    const QString temp = ContainerPaths::privateTempDirectory();
    QTemporaryDir folder(temp + QStringLiteral("/bench-XXXXXX"));
    state.folder = folder.path();

    // The plain and encrypted 4 GiB files and a copy or a restored file: about 12 GiB at the peak.
    struct statvfs disk { };
    const qint64 needed = 13 * gibibyte;
    if (statvfs(QFile::encodeName(temp).constData(), &disk) != 0
        || qint64(disk.f_bavail) * qint64(disk.f_frsize) < needed) {
        std::fprintf(stderr, "Not enough free disk space in %s for the benchmark files.\n", qPrintable(temp));
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KeychainStore::setSharedForTesting(nullptr);
    return 0;
}
