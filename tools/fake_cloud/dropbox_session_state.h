#pragma once

#include "tools/fake_cloud/dropbox_session_content.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <map>
#include <memory>

namespace tarnwick::fakecloud {

// What a Dropbox upload session keeps beyond the shared session record: its type, whether it is closed, its length,
// the blocks a concurrent session holds (by index, with their SHA-256) and the bytes themselves. Guarded by the
// record's mutex, and mirrored into the record's metadata so that the shared store saves it with the record.
struct DropboxSessionState {
    static constexpr qint64 blockSize = 4 * 1024 * 1024;

    bool concurrent = false;
    bool closed = false;
    // Sequential: the bytes held. Concurrent: the total size, fixed by the closing append.
    qint64 length = 0;
    std::map<qint64, QByteArray> blockDigests;
    // Set when a finish put the bytes in the blob store but could not store the file: a later finish uses them.
    QString assembledBlobId;
    QString assembledHash;
    std::shared_ptr<DropboxSessionContent> content;

    QJsonObject toJson() const;
    static DropboxSessionState fromJson(const QJsonObject& json);

    // Concurrent: every block of [0, length) is held.
    bool complete() const;
    // Concurrent: the end of the furthest block held (its size known only for the last block once closed).
    qint64 heldEnd() const;
};

} // namespace tarnwick::fakecloud
