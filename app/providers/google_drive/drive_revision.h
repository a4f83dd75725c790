#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// One revision of a Drive file.
struct DriveRevision {
    QString id;
    std::optional<QString> modifiedTime;
    std::optional<qint64> size;
    std::optional<QString> originalFilename;

    bool operator==(const DriveRevision&) const = default;
};

} // namespace tarnwick
