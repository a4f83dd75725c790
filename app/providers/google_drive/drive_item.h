#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

// One entry of a Drive folder listing; times stay text in their normal form.
struct DriveItem {
    QString id;
    QString name;
    QString mimeType;
    std::optional<QString> modifiedTime;
    std::optional<qint64> size;

    bool operator==(const DriveItem&) const = default;
};

} // namespace tarnwick
