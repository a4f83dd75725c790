#include "app/encryption/encrypted_file_format.h"

namespace tarnwick {

const QByteArray& EncryptedFileFormat::header()
{
    static const QByteArray bytes("TRNWK\x01", headerSize);
    return bytes;
}

} // namespace tarnwick
