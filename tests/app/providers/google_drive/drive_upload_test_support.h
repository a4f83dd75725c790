#pragma once

#include "app/providers/google_drive/drive_upload_request.h"
#include "google_drive_test_support.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace tarnwick::test {

// Bytes that differ at every offset, so a chunk sent to the wrong place shows in the content.
QByteArray patternBytes(qint64 size, quint64 seed = 1);

// Drive uploads against the shared fake cloud: a folder for local files, a token, an upload session and the
// records of what the uploader reported.
class DriveUploadTest : public DriveCloudTest {
protected:
    DriveUploadTest();
    ~DriveUploadTest() override;

    // A local file of `size` pattern bytes named `name`.
    QString localFile(const QString& name, qint64 size, quint64 seed = 1);
    // A request for `path` into a new folder of Ada's Drive, chunks of `chunkSize`.
    DriveUploadRequest requestFor(const QString& path, qint64 chunkSize = 262144);
    QString upload(DriveUploadRequest request);

    // The bytes Drive holds for a file, and its resource.
    QByteArray contentOf(const QString& fileID);
    // Every upload session the fake knows, oldest first.
    QJsonArray sessions();
    // Adds a fault on the resumable chunk route.
    int faultOnChunks(QJsonObject fault);

    QTemporaryDir files;
    QString token;
    QString parentID;
    std::vector<ProgressEvent> events;
};

} // namespace tarnwick::test
