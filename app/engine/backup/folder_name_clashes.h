#pragma once

#include "core/storage/storage_provider_identifier.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QString>

#include <exception>
#include <vector>

namespace tarnwick {

// The entries of one local folder that the provider would store under one remote name: on Dropbox and Box, names
// that differ only in letter case ("README" and "readme"), which Linux keeps apart. Uploading both would let one
// overwrite the other. One entry of each such group goes up: the file backed up before (its mapping row names this
// provider), else the first name in code-point order ("README" before "readme"); every other one is left out, with
// a reason that names the entry kept.
class FolderNameClashes {
public:
    FolderNameClashes() = delete;

    struct LeftOut {
        QFileInfo entry;
        // Why it is not backed up: names the entry kept in its place.
        std::exception_ptr reason;
    };

    // The entries to leave out, by their remote name; none on a provider that keeps such names apart. Only regular
    // files and folders count: links and special files are never backed up.
    static QCoro::Task<std::vector<LeftOut>> find(
        QFileInfoList entries, StorageProviderIdentifier provider, QString relativeTo, QString rootID);

    // The reason an entry is left out for `kept`.
    static std::exception_ptr reason(StorageProviderIdentifier provider, const QString& kept);
};

} // namespace tarnwick
