#pragma once

#include "tools/fake_cloud/drive_auth.h"
#include "tools/fake_cloud/drive_model.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick::fakecloud {

struct CloudState;

// Bytes that arrived through any upload type, already in the blob store.
struct UploadedContent {
    QString blobId;
    qint64 size = 0;
    QString md5;
    QString mediaType; // the media's own Content-Type, when the client gave one
};

struct CommitResult {
    std::optional<drive::Problem> problem;
    QJsonObject resource; // the full file resource
    bool created = false;
};

// Makes an upload visible: a new file (placed as its metadata says) or, with a target id, a new head revision of
// that file with the metadata applied. Checks the account's storage quota. On a problem the blob is dropped.
CommitResult commitUploadedContent(CloudState& state, const DriveCaller& caller, const QString& targetFileId,
    const QJsonObject& metadata, const UploadedContent& content);

// The checks an upload request can make before any byte arrives: the metadata, the target file (for an update) and
// the parent (for a new file), and the declared size against the quota.
std::optional<drive::Problem> checkUploadTarget(CloudState& state, const DriveCaller& caller,
    const QString& targetFileId, const QJsonObject& metadata, std::optional<qint64> declaredLength);

} // namespace tarnwick::fakecloud
