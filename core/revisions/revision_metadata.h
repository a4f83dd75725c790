#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// One stored revision of a remote file.
struct RevisionMetadata {
    QString id;
    // ISO 8601 text as the provider gave it.
    std::optional<QString> modifiedTime;
    std::optional<qint64> size;
    // Such a revision is never chosen for deletion.
    bool keepForever = false;

    bool operator==(const RevisionMetadata&) const = default;
};

} // namespace tarnwick
