#pragma once

#include "tools/fake_cloud/box_auth.h"
#include "tools/fake_cloud/box_errors.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick::fakecloud {

struct CloudState;

// Where uploaded bytes go: a new file of `name` in `parentId`, or, with `fileId`, a new version of that file (which
// `ifMatch`, when given, must still carry as its etag).
struct BoxUploadTarget {
    QString fileId;
    QString parentId;
    QString name;
    QString ifMatch;
};

// Bytes that arrived through any upload road, already in the blob store.
struct BoxUploadedContent {
    QString blobId;
    qint64 size = 0;
    QString sha1; // lower-case hex
};

struct BoxCommitResult {
    std::optional<box::Problem> problem;
    QJsonObject resource; // the file's standard form
};

// The checks an upload can make before its bytes arrive: the parent folder and the name (free, valid) of a new file,
// the file and its etag for a version, and the size against the account's quota.
std::optional<box::Problem> checkBoxUploadTarget(
    CloudState& state, const BoxCaller& caller, const BoxUploadTarget& target, qint64 size);

// Makes an upload visible, applying the attributes ("content_created_at", "content_modified_at"; for a version also a
// new "name"). Checks everything again, since the tree may have changed meanwhile; on a problem the blob is dropped.
BoxCommitResult commitBoxUpload(CloudState& state, const BoxCaller& caller, const BoxUploadTarget& target,
    const QJsonObject& attributes, const BoxUploadedContent& content);

} // namespace tarnwick::fakecloud
