// Quitting the application while whole files are encrypted and downloads are staged: the encryption stops at once
// and nothing of it is left, neither in the private temporary folder nor beside a destination.

#include "app/encryption/download_delivery.h"
#include "app/encryption/growing_encrypted_copy.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_service.h"
#include "app/encryption/temp_file_encryptor.h"
#include "app/encryption/whole_file_work.h"
#include "app/services/keychain/in_memory_keychain_store.h"

#include "core/storage/storage_error.h"

#include "tests/app/encryption/encryption_test_fixture.h"
#include "tests/app/encryption/sealed_files.h"
#include "tests/support/child_process.h"
#include "tests/support/run_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

// args: a large file, a destination. With a copy of the file being made for an upload that reads nothing, a finished
// named copy an upload still holds and a download half staged, the application quits as the Quit command makes it.
// Exit 0 when the copy's writer had stopped by the time the quit was over.
TARNWICK_CHILD_PROCESS(quitWithWorkUnderWay)
{
    InMemoryKeychainStore store;
    store.save(encryptionServiceName, QStringLiteral("master_key.google_drive"), QByteArray(32, 'k'));
    KeychainStore::setSharedForTesting(&store);
    KeychainService keychain { encryptionServiceName };
    KeyLifecycleManager keys { keychain };
    TempFileEncryptor encryptor { keys };
    WholeFileWork::stopWhenApplicationQuits();

    QFile source(args.at(0));
    if (!source.open(QIODevice::ReadOnly))
        return 4;
    const auto growing = encryptor.startEncryptedCopy(source.handle(), source.fileName(), source.size());
    const EncryptedCopy held = encryptor.encryptToTempFile(args.at(0), QStringLiteral("held.bin"));
    // Held by a download that never goes on, as a task suspended at the quit is.
    auto* delivery = new DownloadDelivery(args.at(1), keys);
    delivery->write("partial", 7);

    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    if (WholeFileWork::pool().activeThreadCount() != 0)
        return 2;
    try {
        runTask(growing->waitUntilWritten(growing->size()));
        return 3;
    } catch (const StorageError&) {
        return 0;
    }
}

class QuitTest : public EncryptionTest { };

} // namespace

TEST_F(QuitTest, QuittingStopsWholeFileEncryptionAndLeavesNoCopyOrStagingFile)
{
    const QString source = env.path(QStringLiteral("files/large.bin"));
    writeFile(source, patterned(32 * 1024 * 1024));
    const QString destination = env.path(QStringLiteral("restored/large.bin"));
    QDir().mkpath(QFileInfo(destination).path());

    EXPECT_EQ(runChild(QStringLiteral("quitWithWorkUnderWay"), { source, destination }, 60000), 0);
    EXPECT_EQ(privateTempEntries(), QStringList());
    EXPECT_EQ(entriesBeside(destination), QStringList());
    EXPECT_EQ(QDir(env.container() + QStringLiteral("/TemporaryFiles")).entryList(QDir::Files), QStringList());
}
