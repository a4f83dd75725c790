#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick {

// One file or folder as Dropbox describes it (the "Metadata" of its routes). Unknown members are ignored.
struct DropboxMetadata {
    enum class Tag { file, folder, deleted };

    Tag tag = Tag::file;
    QString name;
    std::optional<QString> pathLower;
    std::optional<QString> pathDisplay;
    QString id; // "id:…"
    std::optional<qint64> size; // files only; held at the largest signed 64-bit value
    QString rev; // files only
    std::optional<QDateTime> serverModified;

    bool isFolder() const { return tag == Tag::folder; }
    // The id the provider hands out: "path_lower", else "path_display", else `fallback`.
    QString pathOr(const QString& fallback) const;

    // A JSON object with at least a string "name"; nothing otherwise. Without ".tag" (the entries of a revision
    // list), an item with a "size" or "rev" is a file.
    static std::optional<DropboxMetadata> fromJson(const QJsonValue& value);
};

// One page of a folder listing.
struct DropboxFolderPage {
    QList<DropboxMetadata> entries;
    QString cursor;
    bool hasMore = false;
};

// The signed-in account.
struct DropboxAccount {
    QString accountId;
    QString displayName;
    QString email;
};

} // namespace tarnwick
