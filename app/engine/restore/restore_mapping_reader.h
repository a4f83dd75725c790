#pragma once

#include "app/mapping/file_mapping.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick {

// The two mapping reads of the restore side, on the mapping database's read queue for the effective vault. Neither
// fails: a missing database or a read error is no row.
class RestoreMappingReader {
public:
    // The row that records the remote backup root ("_tarnwick_root_", no relative root, no root id).
    static QCoro::Task<std::optional<FileMapping>> rootMapping();
    // The row whose remote id is `driveFileID`.
    static QCoro::Task<std::optional<FileMapping>> mappingForRemoteID(QString driveFileID);
};

} // namespace tarnwick
