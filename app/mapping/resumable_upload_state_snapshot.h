#pragma once

#include "app/mapping/resumable_upload_state_store.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QStringList>

namespace tarnwick {

// The upload-state document as a whole: every entry by key, and when it was written.
struct ResumableUploadStateSnapshot {
    QHash<QString, ResumableUploadStateStore::UploadState> uploads;
    QDateTime timestamp;

    // Compact JSON.
    QByteArray encode() const;

    // Reads the document, or a bare key-to-entry object. An entry that cannot be read is left out and its key added
    // to `skipped`; the others are kept. nullopt when the bytes are not a JSON object at all.
    static std::optional<ResumableUploadStateSnapshot> decode(const QByteArray& bytes, QStringList* skipped = nullptr);
};

} // namespace tarnwick
