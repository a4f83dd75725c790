#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// One stored version of a remote file.
struct FileRevision {
    QString id;
    std::optional<QString> modifiedTime;
    std::optional<qint64> size;
    std::optional<QString> originalFilename;

    bool operator==(const FileRevision&) const = default;
};

} // namespace tarnwick
