#include "app/encryption/temp_file_encryptor.h"

#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/cipher_error.h"
#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/file_removal_guard.h"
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

EncryptedCopy TempFileEncryptor::encryptToTempFile(const QString& sourcePath, const QString& name) const
{
    QByteArray keyBytes = m_keys.loadMasterKey();
    const ScopedWipe wipeKeyBytes(keyBytes);
    const SymmetricKey key(keyBytes);

    PosixFile source = PosixFile::openForReading(sourcePath);
    if (source.size() > EncryptedFileFormat::maximumPlaintextLength)
        throw CipherError(CipherError::Case::messageTooLong,
            QStringLiteral("\"%1\" is larger than %2 bytes and cannot be encrypted.")
                .arg(sourcePath)
                .arg(EncryptedFileFormat::maximumPlaintextLength));

    const QString tempFolder = privateTempFolder();
    QString folder;
    QString fileName;
    if (!name.isEmpty()) {
        checkPlainFileName(name);
        fileName = name.endsWith(QLatin1String(encryptedSuffix)) ? name : name + QLatin1String(encryptedSuffix);
        folder = makeUniqueFolder(tempFolder);
    } else {
        fileName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1String(encryptedSuffix);
    }
    const QString path = (folder.isEmpty() ? tempFolder : folder) + u'/' + fileName;
    FileRemovalGuard removeOnFailure(QString(), folder);
    PosixFile output = PosixFile::createExclusive(path, 0600);
    removeOnFailure.setFilePath(path);

    const QByteArray nonce = m_crypto.randomBytes(AesGcmStream::nonceSize);
    AesGcmStream stream(AesGcmStream::Direction::encrypt, key, nonce);
    output.writeAll(EncryptedFileFormat::header().constData(), EncryptedFileFormat::headerSize);
    output.writeAll(nonce.constData(), nonce.size());

    const auto buffer = std::make_unique_for_overwrite<char[]>(EncryptedFileFormat::streamChunkSize);
    for (;;) {
        const qint64 length = source.readUpTo(buffer.get(), EncryptedFileFormat::streamChunkSize);
        if (length == 0)
            break;
        stream.update(buffer.get(), length, buffer.get());
        output.writeAll(buffer.get(), length);
    }
    const QByteArray tag = stream.finishEncrypt();
    output.writeAll(tag.constData(), tag.size());
    output.close();
    removeOnFailure.release();

    return EncryptedCopy { path, [path, folder] {
                              removeTempFile(path);
                              if (!folder.isEmpty())
                                  ::rmdir(QFile::encodeName(folder).constData());
                          } };
}

void TempFileEncryptor::removeTempFile(const QString& path)
{
    QFile::remove(path);
}

} // namespace tarnwick
