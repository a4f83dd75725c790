#include "app/encryption/temp_file_encryptor.h"

#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/cipher_error.h"
#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/file_removal_guard.h"
#include "app/encryption/file_sealer.h"
#include "app/encryption/growing_encrypted_copy.h"
#include "app/encryption/key_lifecycle_manager.h"
#include "app/encryption/posix_file.h"

#include "core/file_system_error.h"
#include "core/platform/container_paths.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr auto encryptedSuffix = ".enc";

QString privateTempFolder()
{
    const QString folder = ContainerPaths::privateTempDirectory();
    if (folder.isEmpty())
        throw FileSystemError(EACCES, QStringLiteral("Could not create the private temporary folder."));
    return folder;
}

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

QString makeUniqueFolder(const QString& parent)
{
    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/encrypted-XXXXXX"));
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

    const QString tempFolder = privateTempFolder();
    QString folder;
    QString fileName;
    if (!name.isEmpty()) {
        checkPlainFileName(name);
        fileName = name.endsWith(QLatin1String(encryptedSuffix)) ? name : name + QLatin1String(encryptedSuffix);
        folder = makeUniqueFolder(tempFolder);
    } else {
        fileName = uuidFileName();
    }
    const QString path = (folder.isEmpty() ? tempFolder : folder) + u'/' + fileName;
    FileRemovalGuard removeOnFailure(QString(), folder);
    PosixFile output = PosixFile::createExclusive(path, 0600);
    removeOnFailure.setFilePath(path);

    const QByteArray nonce = m_crypto.randomBytes(AesGcmStream::nonceSize);
    AesGcmStream stream(AesGcmStream::Direction::encrypt, key, nonce);
    FileSealer::seal(source, -1, stream, nonce, output);
    output.close();
    removeOnFailure.release();

    return EncryptedCopy { path, [path, folder] {
                              removeTempFile(path);
                              if (!folder.isEmpty())
                                  ::rmdir(QFile::encodeName(folder).constData());
                          } };
}

std::shared_ptr<GrowingEncryptedCopy> TempFileEncryptor::startEncryptedCopy(
    int sourceDescriptor, const QString& sourcePath, qint64 length) const
{
    const SymmetricKey key = masterKey();
    checkLength(sourcePath, length);
    PosixFile source = PosixFile::duplicate(sourceDescriptor, sourcePath);
    const QString path = privateTempFolder() + u'/' + uuidFileName();
    FileRemovalGuard removeOnFailure { QString() };
    PosixFile output = PosixFile::createExclusive(path, 0600);
    removeOnFailure.setFilePath(path);

    QByteArray nonce = m_crypto.randomBytes(AesGcmStream::nonceSize);
    auto stream = std::make_unique<AesGcmStream>(AesGcmStream::Direction::encrypt, key, nonce);
    auto copy = std::make_shared<GrowingEncryptedCopy>(GrowingEncryptedCopy::Sealing {
        std::move(source), length, std::move(stream), std::move(nonce), std::move(output) });
    removeOnFailure.release();
    return copy;
}

void TempFileEncryptor::removeTempFile(const QString& path)
{
    QFile::remove(path);
}

} // namespace tarnwick
