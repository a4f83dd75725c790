#include "app/encryption/encrypted_file_format.h"

namespace tarnwick {

const QByteArray& EncryptedFileFormat::header()
{
    static const QByteArray bytes("TRNWK\x01", headerSize);
    return bytes;
}

qint64 EncryptedFileFormat::plaintextLength(qint64 encryptedLength)
{
    return encryptedLength > overhead ? encryptedLength - overhead : 0;
}

} // namespace tarnwick
