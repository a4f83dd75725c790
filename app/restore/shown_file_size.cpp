/*
 * Returns the cloud's stored size unchanged, except for an encrypted file row, where it gives the
 * plaintext length.
 */
#include "app/restore/shown_file_size.h"

#include "app/encryption/encrypted_file_format.h"

namespace tarnwick {

std::optional<qint64> shownFileSize(std::optional<qint64> storedSize, const std::optional<FileMapping>& row)
{
    // A missing size, a missing row, a folder or a row that is not encrypted all keep the stored
    // size as it is.
    if (!storedSize || !row || row->isFolder || !row->isEncrypted)
        return storedSize;
    return EncryptedFileFormat::plaintextLength(*storedSize);
}

} // namespace tarnwick
