#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// One entry of a remote folder listing as the restore side sees it.
struct CloudItem {
    QString id;
    QString name;
    QString mimeType;
    std::optional<QString> modifiedTime;
    std::optional<qint64> size;
    bool isFolder = false;

    bool operator==(const CloudItem&) const = default;
};

} // namespace tarnwick
