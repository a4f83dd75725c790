#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnwick {

// What the cloud holds for one backed-up folder, as the backed-up status refresh or a finished upload found it.
struct DriveBackedUpStatus {
    bool isBackedUp = false;
    std::optional<QString> driveFolderID;
    qint64 childCount = 0;
    std::optional<QDateTime> lastRemoteModified;

    bool operator==(const DriveBackedUpStatus&) const = default;
};

} // namespace tarnwick
