#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/keychain_error.h"
#include "app/encryption/keychain_service.h"
#include "app/encryption/temp_file_decryptor.h"
#include "app/encryption/temp_file_encryptor.h"

#include "core/file_system_error.h"

#include "tests/app/encryption/encryption_test_fixture.h"
#include "tests/app/encryption/one_shot_gcm.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tarnwick;
using test::patterned;
using test::readFile;
using test::writeFile;

namespace {

const QString serviceName = QStringLiteral("com.quorvane.Tarnwick.encryption");
const QByteArray masterKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

class TempFileEncryptorTest : public test::EncryptionTest {
protected:
    TempFileEncryptorTest() { keychainStore.save(serviceName, QStringLiteral("master_key.google_drive"), masterKey); }

    QString source(const QByteArray& contents, const QString& name = QStringLiteral("source.bin"))
    {
        const QString path = env.path(QStringLiteral("files/") + name);
        writeFile(path, contents);
        return path;
    }

    KeychainService keychain { serviceName };
    KeyLifecycleManager keys { keychain };
    TempFileEncryptor encryptor { keys };
    TempFileDecryptor decryptor { keys };
};

} // namespace

TEST_F(TempFileEncryptorTest, CopyIsHeaderThenOneSealedBoxOfTheWholeFile)
{
    // Several stream chunks and a ragged end.
    const QByteArray plaintext = patterned(3 * 1024 * 1024 + 17);
    const EncryptedCopy copy = encryptor.encryptToTempFile(source(plaintext));
    const QByteArray encrypted = readFile(copy.path);

    ASSERT_EQ(encrypted.size(), plaintext.size() + 34);
    EXPECT_EQ(encrypted.left(6), QByteArray("TRNWK\x01"));
    EXPECT_EQ(test::oneShotOpen(masterKey, encrypted.mid(6, 12), encrypted.mid(18)), plaintext);
    copy.cleanup();
}

TEST_F(TempFileEncryptorTest, EmptyFileBecomes34BytesAndComesBackEmpty)
{
    const EncryptedCopy copy = encryptor.encryptToTempFile(source(QByteArray()));
    EXPECT_EQ(QFileInfo(copy.path).size(), 34);
    const QString restored = env.path(QStringLiteral("restored"));
    decryptor.decryptFile(copy.path, restored);
    EXPECT_TRUE(QFileInfo::exists(restored));
    EXPECT_EQ(QFileInfo(restored).size(), 0);
}

TEST_F(TempFileEncryptorTest, EveryCopyTakesANewNonceAndDecryptsToTheSource)
{
    const QByteArray plaintext("the same content twice");
    const QString path = source(plaintext);
    const EncryptedCopy first = encryptor.encryptToTempFile(path);
    const EncryptedCopy second = encryptor.encryptToTempFile(path);
    EXPECT_NE(readFile(first.path).mid(6, 12), readFile(second.path).mid(6, 12));
    for (const EncryptedCopy& copy : { first, second }) {
        const QString restored = env.path(QStringLiteral("restored"));
        decryptor.decryptFile(copy.path, restored);
        EXPECT_EQ(readFile(restored), plaintext);
    }
}

TEST_F(TempFileEncryptorTest, CopiesArePrivateNamedAsAskedAndNeverShareAPath)
{
    const QString path = source("content");
    const QRegularExpression uuidName(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.enc$"));
    struct Case {
        QString name;
        QString expected; // empty: an upper-case UUID name
    };
    const std::vector<Case> cases {
        { QStringLiteral("report.pdf"), QStringLiteral("report.pdf.enc") },
        { QStringLiteral("archive.enc"), QStringLiteral("archive.enc") },
        { QStringLiteral("ARCHIVE.ENC"), QStringLiteral("ARCHIVE.ENC.enc") },
        { QString(), QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const EncryptedCopy first = encryptor.encryptToTempFile(path, c.name);
        const EncryptedCopy second = encryptor.encryptToTempFile(path, c.name);
        EXPECT_NE(first.path, second.path) << "two uploads of one name must not overwrite each other";
        for (const EncryptedCopy& copy : { first, second }) {
            const QString fileName = QFileInfo(copy.path).fileName();
            if (c.expected.isEmpty())
                EXPECT_TRUE(uuidName.match(fileName).hasMatch()) << fileName.toStdString();
            else
                EXPECT_EQ(fileName, c.expected);
            EXPECT_TRUE(copy.path.startsWith(privateTemp() + u'/'));
            struct stat info { };
            ASSERT_EQ(stat(QFile::encodeName(copy.path).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            copy.cleanup();
            EXPECT_FALSE(QFileInfo::exists(copy.path));
        }
    }
    EXPECT_EQ(privateTempEntries(), QStringList()) << "clean-up leaves nothing behind";
}

TEST_F(TempFileEncryptorTest, NameThatLeadsOutOfTheTemporaryFolderIsRefused)
{
    const QString path = source("content");
    for (const QString& name : { QStringLiteral("../escape"), QStringLiteral("a/b"), QStringLiteral("..") }) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_THROW(encryptor.encryptToTempFile(path, name), FileSystemError);
    }
    EXPECT_EQ(privateTempEntries(), QStringList());
}

TEST_F(TempFileEncryptorTest, WithoutAKeyOrASourceNothingIsWritten)
{
    const QString path = source("content");
    keychainStore.deleteAll(serviceName);
    try {
        encryptor.encryptToTempFile(path, QStringLiteral("named"));
        FAIL() << "encrypting without a key should fail";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.errorCase(), KeychainError::Case::notFound);
    }
    keychainStore.save(serviceName, QStringLiteral("master_key.google_drive"), masterKey);
    EXPECT_THROW(encryptor.encryptToTempFile(env.path(QStringLiteral("missing"))), FileSystemError);
    EXPECT_EQ(privateTempEntries(), QStringList());
}
