#pragma once

#include "app/engine/pipeline/drive_folder_pipeline.h"
#include "app/mapping/file_mapping.h"
#include "app/providers/google_drive/drive_file_skip_plan.h"
#include "app/providers/google_drive/drive_folder_listing.h"
#include "app/providers/google_drive/drive_upload_config.h"
#include "app/providers/google_drive/drive_upload_manager.h"
#include "app/providers/google_drive/drive_upload_request.h"
#include "app/providers/google_drive/mapping_batch_collector.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

class SynchronizedBool;

class AsyncSemaphore;
class DriveUploadSession;
struct DriveCompletedUpload;
class UploadSessionState;

// The values every folder level of one folder upload run shares, settled by the call that starts the run.
struct DriveFolderRun {
    std::shared_ptr<TokenProvider> tokenProvider;
    int maxConcurrentPerHost = 4;
    // Canonical.
    QString relativeTo;
    QString rootID;
    DriveFolderPipeline::ProgressSink progress;
    DriveFolderPipeline::ResultHandler onResult;
    // 0: no overall progress.
    qint64 totalFiles = 0;
    std::shared_ptr<UploadSessionState> sessionState;
    QStringList ignoredPatterns;
    // Whether uploads are encrypted, worked out once for the run: the skip check compares every row with it.
    bool uploadsEncrypted = false;
    // The rows of folders already recorded under the same Drive id, saved again only to renew their dates: they go
    // to the database fifty at a time rather than one transaction each, and a crash that loses some loses nothing
    // the next run needs.
    std::shared_ptr<MappingBatchCollector> renewedFolderRows = std::make_shared<MappingBatchCollector>();

    void sendProgress(const ProgressEvent& event) const;
    void sendResult(const UploadResult& result) const;
    // The overall fraction for `completed` files, when the run knows its total.
    void sendOverall(qint64 completed) const;
};

// The files of one folder level: what its file tasks share until the last of them is done.
struct DriveUploadManager::FolderPhase {
    std::shared_ptr<const DriveFolderRun> run;
    // The Drive folder every file goes into.
    QString folderID;
    // Made by this run: nothing but this run's own uploads can be in it, so a first attempt need not search it.
    bool folderIsNew = false;
    // Paths are canonical.
    DriveFileSkipPlan files;
    // The mapping rows of the files to upload, by canonical path.
    QHash<QString, FileMapping> rows;
    MappingBatchCollector collector;
    // Read once for all the folder's files: a changed setting applies from the next folder on.
    DriveUploadConfig config;
    // The process-wide upload permits and the session of every chunk upload, as the settings above give them.
    std::shared_ptr<AsyncSemaphore> uploadSlots;
    std::shared_ptr<DriveUploadSession> session;
};

// One file of a folder as the steps of its upload share it, across every attempt.
struct DriveUploadManager::SingleFileUpload {
    QString filePath;
    qint64 fileSize = 0;
    QUrl fileURL;
    // Whether any byte progress was reported: the bookkeeping then counts no bytes of its own.
    std::shared_ptr<SynchronizedBool> progressSeen;
    // What the uploader recorded of the version it sent.
    std::optional<DriveCompletedUpload> completed;
};

// One attempt at one file of a folder.
struct DriveUploadManager::FileAttempt {
    QString filePath;
    // Whether the folder is searched for a file of this name to update before a new one is made.
    bool searchParent = true;
    // The file's mapping row as the folder read it, when it may stand for the row now: only the first attempt
    // trusts it, a later one reads the row again.
    std::optional<std::optional<FileMapping>> knownRow;
    std::function<void(const ProgressEvent&)> progress;
    std::function<void(const DriveCompletedUpload&)> record;
};

} // namespace tarnwick
