#pragma once

#include "app/encryption/posix_file.h"

#include <QString>

namespace tarnwick {

// Where a restored file is put together before it takes its destination's name: a hidden file beside the
// destination, never in the temporary folder (that may be in memory, where a multi-GB restore would fill it, and lie
// on another file system, where every byte would be written twice).
class StagingFile {
public:
    StagingFile() = delete;

    // A new hidden file (".tarnwick-<token>-XXXXXX", mode 0600) in the destination's folder, named for this program
    // so that a quit removes it and a later start finds it if a crash left it (OwnedTemporaryFiles).
    static PosixFile createBeside(const QString& destinationPath);

    // Moves the finished file to the destination, replacing what is there in one step. Across file systems it is
    // first copied next to the destination under a hidden unique name. The contents reach the disk before the
    // rename: otherwise a crash soon after could leave an empty or partial file in place of the old one. Only a new
    // file below a folder with an open DeferredDiskSync leaves that to the deferral's sync. `buffer` holds
    // EncryptedFileFormat::streamChunkSize bytes for that copy. Throws FileSystemError.
    static void moveIntoPlace(PosixFile& finished, const QString& destinationPath, char* buffer);

    // Copies what is left of `from` to `to` through `buffer` (EncryptedFileFormat::streamChunkSize bytes).
    static void copyRest(PosixFile& from, PosixFile& to, char* buffer);
};

} // namespace tarnwick
