// A download put in place in one pass as its pieces arrive: plain files as they are, encrypted ones decrypted on the
// way, in whatever pieces the network hands over, and nothing left behind or replaced when it does not finish.

#include "app/encryption/cipher_error.h"
#include "app/encryption/crypto_error.h"
#include "app/encryption/deferred_disk_sync.h"
#include "app/encryption/download_delivery.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_service.h"

#include "core/file_system_error.h"

#include "tests/app/encryption/disk_sync_recorder.h"
#include "tests/app/encryption/encryption_test_fixture.h"
#include "tests/app/encryption/one_shot_gcm.h"
#include "tests/app/encryption/sealed_files.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>

using namespace tarnwick;
using test::readFile;
using test::writeFile;

namespace {

using test::independentlyEncrypted;
using test::largeBody;
const QString serviceName = test::encryptionServiceName;
const QByteArray masterKey = test::testMasterKey;

class DownloadDeliveryTest : public test::EncryptionTest {
protected:
    DownloadDeliveryTest()
    {
        keychainStore.save(serviceName, QStringLiteral("master_key.google_drive"), masterKey);
        QDir().mkpath(QFileInfo(destination).path());
    }

    // Hands `contents` to a delivery in pieces of `piece` bytes onto a destination holding "previous", and finishes
    // it; answers what the destination holds. A failure is thrown.
    QByteArray deliver(const QByteArray& contents, qsizetype piece)
    {
        writeFile(destination, "previous");
        DownloadDelivery delivery(destination, keys);
        for (qsizetype offset = 0; offset < contents.size(); offset += piece)
            delivery.write(contents.constData() + offset, std::min(piece, contents.size() - offset));
        EXPECT_EQ(delivery.received(), contents.size());
        delivery.finish();
        return readFile(destination);
    }

    const QString destination = env.path(QStringLiteral("restore/file.txt"));
    KeychainService keychain { serviceName };
    KeyLifecycleManager keys { keychain };
};

} // namespace

TEST_F(DownloadDeliveryTest, DeliversEveryFormInAnyPieces)
{
    const QByteArray large = largeBody(3 * 1024 * 1024 + 1000);
    const QByteArray small("a short secret that spans two blocks!");
    struct Case {
        const char* name;
        QByteArray contents;
        QByteArray expected;
    };
    const std::vector<Case> cases {
        { "empty", {}, {} },
        { "shorter than the header", "TRN", "TRN" },
        { "exactly the header", "TRNWK\x01", "TRNWK\x01" },
        { "another format byte", QByteArray("TRNWK\x02") + QByteArray(40, 'x'),
            QByteArray("TRNWK\x02") + QByteArray(40, 'x') },
        { "a large plain file", large, large },
        { "an encrypted empty file", independentlyEncrypted({}), {} },
        { "a small encrypted file", independentlyEncrypted(small), small },
        { "a large encrypted file", independentlyEncrypted(large), large },
    };
    for (const Case& c : cases) {
        for (const qsizetype piece : { qsizetype(1), qsizetype(7), qsizetype(16384), qsizetype(4 * 1024 * 1024) }) {
            // Byte by byte only where it stays quick.
            if (piece == 1 && c.contents.size() > 4096)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const test::DiskSyncRecorder recorder;
            EXPECT_EQ(deliver(c.contents, piece), c.expected);
            EXPECT_EQ(recorder.wasSyncedBeforeRenamedOnto(destination), true);
            EXPECT_EQ(test::entriesBeside(destination), QStringList { QStringLiteral("file.txt") });
        }
    }
    EXPECT_EQ(privateTempEntries(), QStringList());
}

TEST_F(DownloadDeliveryTest, UnderADeferredSyncOnlyANewFileWaitsForTheDeferralsSync)
{
    const QString folder = QFileInfo(destination).path();
    struct Case {
        const char* name;
        std::optional<QString> deferredFolder;
        bool replaces;
        bool syncedBeforeRename;
    };
    const std::vector<Case> cases {
        { "no deferral, a new file", std::nullopt, false, true },
        { "no deferral, a replaced file", std::nullopt, true, true },
        { "deferred, a new file", folder, false, false },
        { "deferred, a replaced file", folder, true, true },
        { "another folder deferred, a new file", env.path(QStringLiteral("restore-elsewhere")), false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(destination);
        if (c.replaces)
            writeFile(destination, "previous");
        std::optional<DeferredDiskSync> deferral;
        if (c.deferredFolder) {
            QDir().mkpath(*c.deferredFolder);
            deferral.emplace(*c.deferredFolder);
        }
        const test::DiskSyncRecorder recorder;
        DownloadDelivery delivery(destination, keys);
        delivery.write("new", 3);
        delivery.finish();
        EXPECT_EQ(readFile(destination), QByteArray("new"));
        EXPECT_EQ(recorder.wasSyncedBeforeRenamedOnto(destination), c.syncedBeforeRename);
        if (deferral) {
            EXPECT_NO_THROW(deferral->syncNow());
        }
    }
    EXPECT_FALSE(DeferredDiskSync::covers(destination)) << "a deferral ends with its object";
}

TEST_F(DownloadDeliveryTest, AnEncryptedFileThatCannotBeOpenedLeavesTheDestinationAsItWas)
{
    const QByteArray plaintext = largeBody(3 * 1024 * 1024 + 1000);
    QByteArray damaged = independentlyEncrypted(plaintext);
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 1);
    QByteArray badTag = independentlyEncrypted(plaintext);
    badTag[badTag.size() - 1] = static_cast<char>(badTag[badTag.size() - 1] ^ 1);
    struct Case {
        const char* name;
        QByteArray contents;
        bool removeKey;
        std::function<void(const std::exception_ptr&)> check;
        QString logLine;
    };
    const auto cipher = [](CipherError::Case expected) {
        return [expected](const std::exception_ptr& failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const CipherError& error) {
                EXPECT_EQ(error.errorCase(), expected);
            } catch (...) {
                ADD_FAILURE() << "another error: " << describeException(failure).toStdString();
            }
        };
    };
    const std::vector<Case> cases {
        { "altered data", damaged, false, cipher(CipherError::Case::authenticationFailure),
            QStringLiteral("Key mismatch (AuthenticationFailure)") },
        { "altered tag", badTag, false, cipher(CipherError::Case::authenticationFailure),
            QStringLiteral("Key mismatch (AuthenticationFailure)") },
        { "another key", independentlyEncrypted(plaintext, QByteArray(32, 'k')), false,
            cipher(CipherError::Case::authenticationFailure), QStringLiteral("Key mismatch (AuthenticationFailure)") },
        { "too short for nonce and tag", QByteArray("TRNWK\x01") + QByteArray(20, 'n'), false,
            cipher(CipherError::Case::incorrectParameterSize), QStringLiteral("Decryption failed with error: ") },
        { "header and part of a nonce", QByteArray("TRNWK\x01") + QByteArray(5, 'n'), false,
            cipher(CipherError::Case::incorrectParameterSize), QStringLiteral("Decryption failed with error: ") },
        { "no master key", independentlyEncrypted(plaintext), true,
            [](const std::exception_ptr& failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const CryptoError& error) {
                    EXPECT_EQ(error.errorCase(), CryptoError::Case::decryptionFailed);
                } catch (...) {
                    ADD_FAILURE() << "another error: " << describeException(failure).toStdString();
                }
            },
            QStringLiteral("Master Key missing from Keychain.") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.removeKey)
            keychainStore.deleteAll(serviceName);
        const test::LogCapture log;
        std::exception_ptr failure;
        try {
            deliver(c.contents, 16384);
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure);
        c.check(failure);
        EXPECT_EQ(readFile(destination), QByteArray("previous"));
        EXPECT_EQ(test::entriesBeside(destination), QStringList { QStringLiteral("file.txt") });
        const QStringList lines = log.newLines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines.first().contains(c.logLine)) << lines.first().toStdString();
    }
}

TEST_F(DownloadDeliveryTest, ADeliveryThatNeverFinishesLeavesNothingBehind)
{
    for (const QByteArray& contents :
        { largeBody(3 * 1024 * 1024 + 1000), independentlyEncrypted(largeBody(3 * 1024 * 1024 + 1000)) }) {
        writeFile(destination, "previous");
        {
            DownloadDelivery delivery(destination, keys);
            delivery.write(contents.constData(), contents.size() / 2);
        }
        EXPECT_EQ(readFile(destination), QByteArray("previous"));
        EXPECT_EQ(test::entriesBeside(destination), QStringList { QStringLiteral("file.txt") });
    }
}

TEST_F(DownloadDeliveryTest, AFileThatCannotReachTheDiskNeverReplacesTheOldOne)
{
    test::DiskSyncRecorder recorder;
    recorder.failSyncsBelow(QFileInfo(destination).path(), EIO);
    for (const QByteArray& contents : { independentlyEncrypted("new"), QByteArray("new and plain") }) {
        EXPECT_THROW(deliver(contents, 16384), FileSystemError);
        EXPECT_EQ(readFile(destination), QByteArray("previous"));
        EXPECT_EQ(test::entriesBeside(destination), QStringList { QStringLiteral("file.txt") });
    }
}
