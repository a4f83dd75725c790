#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick {

// The metadata of one remote item. Dates are coded as seconds since 2001-01-01 UTC, like every other JSON date.
struct FileMetadata {
    QString id;
    QString name;
    std::optional<qint64> size;
    std::optional<QDateTime> modifiedTime;
    bool isFolder = false;
    std::optional<QString> mimeType;

    // Absent optionals are left out.
    QJsonObject toJson() const;
    // "id", "name" and "isFolder" are required; throws DecodingError otherwise.
    static FileMetadata fromJson(const QJsonValue& json);

    bool operator==(const FileMetadata& other) const;
};

} // namespace tarnwick
