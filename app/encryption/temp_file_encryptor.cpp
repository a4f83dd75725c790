#include "app/encryption/temp_file_encryptor.h"

#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/cipher_error.h"
#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/file_removal_guard.h"
#include "app/encryption/file_sealer.h"
#include "app/encryption/growing_encrypted_copy.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/posix_file.h"
#include "app/encryption/whole_file_work.h"

#include "core/file_system_error.h"
#include "core/platform/owned_temporary_files.h"
#include "core/storage/storage_error.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr auto encryptedSuffix = ".enc";

// The name becomes a path component inside our own folder: it must not lead anywhere else.
void checkPlainFileName(const QString& name)
{
    if (name.contains(u'/') || name.contains(QChar(0)) || name == u"." || name == u"..")
        throw FileSystemError(EINVAL,
            QStringLiteral("Could not create an encrypted copy named \"%1\": not a plain file name.").arg(name));
}

void checkLength(const QString& sourcePath, qint64 length)
{
    if (length > EncryptedFileFormat::maximumPlaintextLength)
        throw CipherError(CipherError::Case::messageTooLong,
            QStringLiteral("\"%1\" is larger than %2 bytes and cannot be encrypted.")
                .arg(sourcePath)
                .arg(EncryptedFileFormat::maximumPlaintextLength));
}

QString uuidFileName()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1String(encryptedSuffix);
}

// Every copy has a folder of its own, named for this program so that what a quit or crash leaves is found later,
// and so that two copies of the same name never meet.
QString makeCopyFolder()
{
    const QString folderPattern = OwnedTemporaryFiles::copyFolderPattern();
    if (folderPattern.isEmpty())
        throw FileSystemError(EACCES, QStringLiteral("Could not create the private temporary folder."));
    QByteArray pattern = QFile::encodeName(folderPattern);
    if (::mkdtemp(pattern.data()) == nullptr)
        throw FileSystemError::fromErrno(QStringLiteral("create"), QFile::decodeName(pattern));
    return QFile::decodeName(pattern);
}

} // namespace

TempFileEncryptor::TempFileEncryptor()
    : TempFileEncryptor(KeyLifecycleManager::shared())
{
}

TempFileEncryptor::TempFileEncryptor(KeyLifecycleManager& keys)
    : m_keys(keys)
{
}

TempFileEncryptor& TempFileEncryptor::shared()
{
    static TempFileEncryptor* instance = new TempFileEncryptor();
    return *instance;
}

SymmetricKey TempFileEncryptor::masterKey() const
{
    QByteArray keyBytes = m_keys.loadMasterKey();
    const ScopedWipe wipeKeyBytes(keyBytes);
    return SymmetricKey(keyBytes);
}

EncryptedCopy TempFileEncryptor::encryptToTempFile(const QString& sourcePath, const QString& name) const
{
    const SymmetricKey key = masterKey();
    PosixFile source = PosixFile::openForReading(sourcePath);
    checkLength(sourcePath, source.size());

    QString fileName = uuidFileName();
    if (!name.isEmpty()) {
        checkPlainFileName(name);
        fileName = name.endsWith(QLatin1String(encryptedSuffix)) ? name : name + QLatin1String(encryptedSuffix);
    }
    const QString folder = makeCopyFolder();
    const QString path = folder + u'/' + fileName;
    FileRemovalGuard removeOnFailure(QString(), folder);
    PosixFile output = PosixFile::createExclusive(path, 0600);
    removeOnFailure.setFilePath(path);

    const QByteArray nonce = m_crypto.randomBytes(AesGcmStream::nonceSize);
    AesGcmStream stream(AesGcmStream::Direction::encrypt, key, nonce);
    const auto goOn = [](qint64) { return !WholeFileWork::isStopping(); };
    if (!FileSealer::seal(source, -1, stream, nonce, output, goOn))
        throw StorageError::cancelled();
    output.close();
    removeOnFailure.release();

    return EncryptedCopy { path, [path, folder] {
                              removeTempFile(path);
                              ::rmdir(QFile::encodeName(folder).constData());
                          } };
}

std::shared_ptr<GrowingEncryptedCopy> TempFileEncryptor::startEncryptedCopy(
    int sourceDescriptor, const QString& sourcePath, qint64 length) const
{
    const SymmetricKey key = masterKey();
    checkLength(sourcePath, length);
    PosixFile source = PosixFile::duplicate(sourceDescriptor, sourcePath);
    QByteArray nonce = m_crypto.randomBytes(AesGcmStream::nonceSize);
    auto stream = std::make_unique<AesGcmStream>(AesGcmStream::Direction::encrypt, key, nonce);
    return std::make_shared<GrowingEncryptedCopy>(
        GrowingEncryptedCopy::Sealing { std::move(source), length, std::move(stream), std::move(nonce) });
}

void TempFileEncryptor::removeTempFile(const QString& path)
{
    QFile::remove(path);
}

} // namespace tarnwick
