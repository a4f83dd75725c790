#include "app/encryption/cipher_error.h"
#include "app/encryption/crypto_error.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_service.h"
#include "app/encryption/temp_file_decryptor.h"
#include "app/encryption/temp_file_encryptor.h"

#include "core/file_system_error.h"

#include "tests/app/encryption/disk_sync_recorder.h"
#include "tests/app/encryption/encryption_test_fixture.h"
#include "tests/app/encryption/one_shot_gcm.h"
#include "tests/app/encryption/sealed_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

using namespace tarnwick;
using test::readFile;
using test::writeFile;

namespace {

using test::independentlyEncrypted;
using test::largeBody;
const QString serviceName = test::encryptionServiceName;
const QByteArray masterKey = test::testMasterKey;
const QString keyMismatchLine = QStringLiteral(
    "[ERROR] [TempFileDecryptor] Decryption failed: Key mismatch (AuthenticationFailure). The file was likely "
    "encrypted with a previous key that has been overwritten.");
const QString missingKeyLine
    = QStringLiteral("[ERROR] [TempFileDecryptor] Decryption failed: Master Key missing from Keychain.");
const QString failedWithErrorPrefix = QStringLiteral("[ERROR] [TempFileDecryptor] Decryption failed with error: ");

class TempFileDecryptorTest : public test::EncryptionTest {
protected:
    TempFileDecryptorTest()
    {
        keychainStore.save(serviceName, QStringLiteral("master_key.google_drive"), masterKey);
        QDir().mkpath(QFileInfo(destination).path());
    }

    QString download(const QByteArray& contents)
    {
        const QString path = env.path(QStringLiteral("downloads/file.part"));
        writeFile(path, contents);
        return path;
    }

    // Decrypts `contents` onto a destination that already holds "previous"; answers what the destination holds.
    QByteArray decryptOntoExisting(const QByteArray& contents, std::optional<CipherError::Case>* failure = nullptr)
    {
        writeFile(destination, "previous");
        try {
            decryptor.decryptFile(download(contents), destination);
        } catch (const CipherError& error) {
            if (failure)
                *failure = error.errorCase();
        }
        return readFile(destination);
    }

    const QString destination = env.path(QStringLiteral("restore/file.txt"));
    KeychainService keychain { serviceName };
    KeyLifecycleManager keys { keychain };
    TempFileDecryptor decryptor { keys };
};

} // namespace

TEST_F(TempFileDecryptorTest, OpensAFileSealedInOneShotByAnIndependentImplementation)
{
    const QByteArray plaintext = largeBody();
    const QString source = download(independentlyEncrypted(plaintext));
    decryptor.decryptFile(source, destination);
    EXPECT_EQ(readFile(destination), plaintext);
    EXPECT_TRUE(QFileInfo::exists(source)) << "the downloaded file belongs to the caller";
    EXPECT_EQ(privateTempEntries(), QStringList());

    // The delivered file has the mode of any new file, not the temporary file's 0600.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info { };
    ASSERT_EQ(stat(QFile::encodeName(destination).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
}

TEST_F(TempFileDecryptorTest, PlainFilesPassThroughUnchangedWithoutAKey)
{
    keychainStore.deleteAll(serviceName);
    const std::vector<std::pair<const char*, QByteArray>> cases {
        { "empty", QByteArray() },
        { "shorter than the header", QByteArray("TRN") },
        { "exactly the header", QByteArray("TRNWK\x01") },
        { "another format byte", QByteArray("TRNWK\x02") + QByteArray(40, 'x') },
        { "another magic", QByteArray("TRNWJ\x01") + QByteArray(40, 'x') },
        { "a large plain file", largeBody() },
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        writeFile(destination, "previous");
        decryptor.decryptFile(download(contents), destination);
        EXPECT_EQ(readFile(destination), contents);
    }
    EXPECT_EQ(privateTempEntries(), QStringList());
}

TEST_F(TempFileDecryptorTest, AFlippedBitAnywhereDeliversNoPlaintext)
{
    const QByteArray plaintext = QByteArray("a short secret that spans two blocks!");
    const QByteArray encrypted = independentlyEncrypted(plaintext);
    const test::LogCapture log;
    for (qsizetype position = 0; position < encrypted.size(); ++position) {
        SCOPED_TRACE(position);
        QByteArray damaged = encrypted;
        damaged[position] = static_cast<char>(damaged[position] ^ 0x10);
        std::optional<CipherError::Case> failure;
        const QByteArray delivered = decryptOntoExisting(damaged, &failure);
        if (position < 6) {
            // A changed header no longer names our format: the bytes pass through as a plain file, still sealed.
            EXPECT_EQ(delivered, damaged);
            EXPECT_EQ(failure, std::nullopt);
        } else {
            EXPECT_EQ(failure, CipherError::Case::authenticationFailure);
            EXPECT_EQ(delivered, QByteArray("previous")) << "the destination is left as it was";
        }
    }
    EXPECT_EQ(log.count(keyMismatchLine), encrypted.size() - 6);
    EXPECT_EQ(privateTempEntries(), QStringList()) << "no partial plaintext is left behind";
    EXPECT_EQ(test::entriesBeside(destination), QStringList { QStringLiteral("file.txt") });
}

TEST_F(TempFileDecryptorTest, TruncatedFilesAreRefused)
{
    const QByteArray encrypted = independentlyEncrypted(largeBody());
    struct Case {
        const char* name;
        qsizetype length;
        CipherError::Case failure;
    };
    const std::vector<Case> cases {
        { "header and 7 bytes", 7, CipherError::Case::incorrectParameterSize },
        { "header and 33 bytes", 33, CipherError::Case::incorrectParameterSize },
        { "cut in the first chunk", 1000, CipherError::Case::authenticationFailure },
        { "cut past the first chunk", 1024 * 1024 + 77, CipherError::Case::authenticationFailure },
        { "last byte missing", encrypted.size() - 1, CipherError::Case::authenticationFailure },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::LogCapture log;
        std::optional<CipherError::Case> failure;
        EXPECT_EQ(decryptOntoExisting(encrypted.left(c.length), &failure), QByteArray("previous"));
        EXPECT_EQ(failure, c.failure);
        if (c.failure == CipherError::Case::incorrectParameterSize) {
            const QStringList lines = log.newLines();
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().startsWith(failedWithErrorPrefix));
        }
    }
    EXPECT_EQ(privateTempEntries(), QStringList());
}

TEST_F(TempFileDecryptorTest, WithoutTheKeyOrWithAnotherKeyNothingIsDelivered)
{
    const QByteArray encrypted = independentlyEncrypted("secret");
    {
        keychainStore.save(serviceName, QStringLiteral("master_key.google_drive"), QByteArray(32, 'n'));
        const test::LogCapture log;
        std::optional<CipherError::Case> failure;
        EXPECT_EQ(decryptOntoExisting(encrypted, &failure), QByteArray("previous"));
        EXPECT_EQ(failure, CipherError::Case::authenticationFailure);
        EXPECT_EQ(log.newLines(), QStringList { keyMismatchLine });
    }
    {
        keychainStore.deleteAll(serviceName);
        const test::LogCapture log;
        writeFile(destination, "previous");
        try {
            decryptor.decryptFile(download(encrypted), destination);
            FAIL() << "decrypting without a key should fail";
        } catch (const CryptoError& error) {
            EXPECT_EQ(error.errorCase(), CryptoError::Case::decryptionFailed);
        }
        EXPECT_EQ(readFile(destination), QByteArray("previous"));
        EXPECT_EQ(log.newLines(), QStringList { missingKeyLine });
    }
}

TEST_F(TempFileDecryptorTest, DecryptsWhileEncryptionIsSwitchedOffAsLongAsTheKeyIsThere)
{
    ASSERT_FALSE(keys.isEncryptionEnabled());
    EXPECT_EQ(decryptOntoExisting(independentlyEncrypted("still readable")), QByteArray("still readable"));
}

TEST_F(TempFileDecryptorTest, UnwritableDestinationIsReportedAndLeavesNoTemporaryFile)
{
    const test::LogCapture log;
    const QString nowhere = env.path(QStringLiteral("no/such/folder/file.txt"));
    EXPECT_THROW(decryptor.decryptFile(download(independentlyEncrypted("x")), nowhere), FileSystemError);
    const QStringList lines = log.newLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(failedWithErrorPrefix));
    EXPECT_EQ(privateTempEntries(), QStringList());
}

TEST_F(TempFileDecryptorTest, TheNewFileIsOnDiskBeforeItReplacesTheOldOne)
{
    const std::vector<std::pair<const char*, QByteArray>> cases {
        { "encrypted", independentlyEncrypted(largeBody()) },
        { "plain", largeBody() },
    };
    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        const test::DiskSyncRecorder recorder;
        EXPECT_EQ(decryptOntoExisting(contents), largeBody());
        // Renamed before its contents reach the disk, a crash could leave an empty file where the old one was.
        EXPECT_EQ(recorder.wasSyncedBeforeRenamedOnto(destination), true);
    }
}

TEST_F(TempFileDecryptorTest, AFileThatCannotBeSyncedNeverReplacesTheOldOne)
{
    test::DiskSyncRecorder recorder;
    recorder.failSyncsBelow(QFileInfo(destination).path(), EIO);
    for (const QByteArray& contents : { independentlyEncrypted("new"), QByteArray("new and plain") }) {
        writeFile(destination, "previous");
        EXPECT_THROW(decryptor.decryptFile(download(contents), destination), FileSystemError);
        EXPECT_EQ(readFile(destination), QByteArray("previous"));
        EXPECT_EQ(privateTempEntries(), QStringList());
        EXPECT_EQ(test::entriesBeside(destination), QStringList { QStringLiteral("file.txt") });
    }
}

TEST_F(TempFileDecryptorTest, ADownloadBesideItsDestinationIsMovedWhenPlainAndDecryptedWhenSealed)
{
    const QByteArray plaintext = largeBody();
    const QString downloaded = QFileInfo(destination).path() + QStringLiteral("/.download");
    struct Case {
        const char* name;
        QByteArray contents;
        bool consumed;
    };
    const std::vector<Case> cases {
        { "plain", plaintext, true },
        { "encrypted", independentlyEncrypted(plaintext), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(destination, "previous");
        writeFile(downloaded, c.contents);
        struct stat before { };
        ASSERT_EQ(stat(QFile::encodeName(downloaded).constData(), &before), 0);
        const test::DiskSyncRecorder recorder;
        decryptor.deliverDownload(downloaded, destination);
        EXPECT_EQ(readFile(destination), plaintext);
        EXPECT_EQ(recorder.wasSyncedBeforeRenamedOnto(destination), true);
        EXPECT_EQ(QFileInfo::exists(downloaded), !c.consumed);
        struct stat after { };
        ASSERT_EQ(stat(QFile::encodeName(destination).constData(), &after), 0);
        // A plain download becomes the destination itself: its bytes are not written a second time.
        EXPECT_EQ(after.st_ino == before.st_ino, c.consumed);
        QFile::remove(downloaded);
        EXPECT_EQ(test::entriesBeside(destination), QStringList { QStringLiteral("file.txt") });
    }

    // A sealed download that fails to open leaves the destination as it was.
    writeFile(destination, "previous");
    QByteArray damaged = independentlyEncrypted(plaintext);
    damaged[damaged.size() - 1] = static_cast<char>(damaged[damaged.size() - 1] ^ 1);
    writeFile(downloaded, damaged);
    EXPECT_THROW(decryptor.deliverDownload(downloaded, destination), CipherError);
    EXPECT_EQ(readFile(destination), QByteArray("previous"));
    QFile::remove(downloaded);
    EXPECT_EQ(test::entriesBeside(destination), QStringList { QStringLiteral("file.txt") });
    EXPECT_EQ(privateTempEntries(), QStringList());
}

TEST_F(TempFileDecryptorTest, DeliversAcrossFileSystems)
{
    // /dev/shm is a separate file system on most Linux systems: the result cannot simply be renamed there.
    struct stat shm { };
    struct stat temp { };
    if (stat("/dev/shm", &shm) != 0 || stat(QFile::encodeName(privateTemp()).constData(), &temp) != 0
        || shm.st_dev == temp.st_dev || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";

    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tarnwick-test-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("restored.bin"));
    const QByteArray plaintext = largeBody();
    const test::DiskSyncRecorder recorder;
    decryptor.decryptFile(download(independentlyEncrypted(plaintext)), target);
    EXPECT_EQ(readFile(target), plaintext);
    EXPECT_EQ(recorder.wasSyncedBeforeRenamedOnto(target), true);
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("restored.bin") });
    EXPECT_EQ(privateTempEntries(), QStringList());
}

TEST_F(TempFileDecryptorTest, ConvertersRoundTripThroughEachOther)
{
    TempFileEncryptor encryptor(keys);
    const QByteArray plaintext = largeBody();
    writeFile(env.path(QStringLiteral("original.bin")), plaintext);
    const EncryptedCopy copy = encryptor.encryptToTempFile(env.path(QStringLiteral("original.bin")));
    decryptor.decryptFile(copy.path, destination);
    copy.cleanup();
    EXPECT_EQ(readFile(destination), plaintext);
}
