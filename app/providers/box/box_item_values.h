#pragma once

#include "app/engine/interfaces/file_revision.h"
#include "core/storage/file_metadata.h"
#include "core/storage/provider_item.h"

#include <QJsonObject>

#include <optional>

namespace tarnwick {

// Box's JSON items as the driver's values.
class BoxItemValues {
public:
    BoxItemValues() = delete;

    // A folder listing's entry: "id" (text, or a number written in decimal), "name" and "type" are required; an
    // entry without them gives none.
    static std::optional<ProviderItem> providerItem(const QJsonObject& entry);
    // A listed entry's size: none for a folder; for a file "size" as a whole number (a fraction dropped) or a text
    // holding a decimal integer.
    static std::optional<qint64> entrySize(bool isFolder, const QJsonObject& entry);
    // A version entry with text "id" and "modified_at"; others give none.
    static std::optional<FileRevision> parseVersionEntry(const QJsonObject& entry);
    // The version a file object names as its current one ("file_version"), with the file's size, name and
    // modification time; none without a version id.
    static std::optional<FileRevision> currentVersion(const QJsonObject& file);
    // Every revision time in one form, UTC with milliseconds and "Z", so that revisions order and show alike; a
    // text that is no date is kept as it is.
    static QString revisionTime(const QString& boxTime);
    // An item's metadata: text "id" and "name" required; "modified_at" only in the form without fractional seconds;
    // "size" only as a number. Nothing when a required member is missing.
    static std::optional<FileMetadata> metadata(const QJsonObject& item);
};

} // namespace tarnwick
