#pragma once

#include "app/mapping/file_mapping.h"

#include <QDateTime>

namespace tarnwick::test {

inline QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int msec = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

// A file row of `vault` at `path` with upload metadata, under a root when `relativeTo` is given.
inline FileMapping fileRow(const QString& vault, const QString& path,
    std::optional<QString> relativeTo = QStringLiteral("/r"), std::optional<QString> rootID = QStringLiteral("root-1"),
    const QString& driveFileID = QStringLiteral("id"))
{
    return FileMapping(vault, path, std::move(relativeTo), std::move(rootID),
        driveFileID.isEmpty() ? QStringLiteral("id") : driveFileID, QStringLiteral("google_drive"),
        utc(2025, 3, 1, 10, 15, 30, 250), QStringLiteral("etag-1"), false, 1234, utc(2025, 2, 28, 9, 0, 0, 500),
        QStringLiteral("sum"), std::nullopt, false);
}

} // namespace tarnwick::test
