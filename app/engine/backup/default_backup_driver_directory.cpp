// The directory walk of the backup driver: the upload road of Dropbox and Box.

#include "app/engine/backup/default_backup_driver.h"

#include "app/encryption/key_lifecycle_manager.h"
#include "app/engine/backup/folder_name_clashes.h"
#include "app/engine/backup/upload_checks.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/services/app_logger.h"
#include "app/services/preferences/box_upload_settings.h"
#include "app/services/preferences/dropbox_upload_settings.h"
#include "core/local_file_stat.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimeZone>
#include <QUrl>

#include <vector>

namespace tarnwick {

namespace {

constexpr qint64 driveLargeFileThreshold = 262'144;
constexpr qint64 dropboxLargeFileThreshold = 4'194'304;
constexpr int driveSmallFileBatchSize = 4;

struct Entry {
    QString path;
    DefaultBackupDriver::ResourceValues values;
};

// Symbolic links are neither: following them could leave the folder or loop.
DefaultBackupDriver::ResourceValues readValues(const QString& path)
{
    DefaultBackupDriver::ResourceValues values;
    const std::optional<LocalFileStat> entry = LocalFileStat::ofEntry(path);
    if (!entry)
        return values;
    values.isDirectory = entry->isDirectory();
    values.isRegularFile = entry->isRegularFile();
    if (values.isRegularFile)
        values.fileSize = entry->size;
    values.modificationDate = entry->modified();
    return values;
}

// Long names are shortened while encryption is on, so the log does not spell out what the encrypted files are.
QString displayName(const QString& name, bool encryptionEnabled)
{
    const QList<uint> characters = name.toUcs4();
    if (!encryptionEnabled || characters.size() < 7)
        return name;
    const auto text = [&](qsizetype from, qsizetype count) {
        const QList<uint> part = characters.mid(from, count);
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
    };
    return text(0, 3) + QStringLiteral("…") + text(characters.size() - 3, 3);
}

void leaveOut(const std::shared_ptr<UploadSessionState>& sessionState, const QString& path, std::exception_ptr error)
{
    if (sessionState)
        sessionState->recordFailure(QUrl::fromLocalFile(path), std::move(error), 0);
}

// Reports an entry that is not backed up because the provider would store it under the name of another: a file
// fails as an upload would, a folder with its whole subtree.
void reportClash(const FolderNameClashes::LeftOut& clash, const std::shared_ptr<UploadSessionState>& sessionState,
    const DefaultBackupDriver::ProgressSink& progress)
{
    const QString path = clash.entry.filePath();
    if (clash.entry.isDir()) {
        AppLogger::log(QStringLiteral("[BackupDriver] Failed to process subdirectory ") + path + QStringLiteral(": ")
                + describeException(clash.reason),
            LogLevel::Error);
        leaveOut(sessionState, path, clash.reason);
        return;
    }
    const QUrl fileURL = QUrl::fromLocalFile(path);
    if (sessionState)
        sessionState->recordFailure(fileURL, clash.reason, clash.entry.size());
    AppLogger::log(QStringLiteral("[BackupDriver] File upload failed: ") + clash.entry.fileName()
            + QStringLiteral(" - ") + describeException(clash.reason),
        LogLevel::Error);
    if (progress) {
        progress(ProgressEvent { ProgressEvent::FileStarted { fileURL } });
        progress(ProgressEvent { ProgressEvent::FileFailed { fileURL, clash.reason, std::nullopt } });
    }
}

} // namespace

qint64 DefaultBackupDriver::largeFileThreshold(StorageProviderIdentifier provider)
{
    switch (provider.value()) {
    case StorageProviderIdentifier::googleDrive:
        return driveLargeFileThreshold;
    case StorageProviderIdentifier::dropbox:
        return dropboxLargeFileThreshold;
    case StorageProviderIdentifier::box:
        return BoxUploadSettings::largeFileThresholdBytes();
    }
    return dropboxLargeFileThreshold;
}

int DefaultBackupDriver::smallFileBatchSize(StorageProviderIdentifier provider)
{
    switch (provider.value()) {
    case StorageProviderIdentifier::googleDrive:
        return driveSmallFileBatchSize;
    case StorageProviderIdentifier::dropbox:
        return DropboxUploadSettings::parallelTransferLimit();
    case StorageProviderIdentifier::box:
        return BoxUploadSettings::maxConcurrentUploads();
    }
    return driveSmallFileBatchSize;
}

QCoro::Task<void> DefaultBackupDriver::processDirectory(QString directoryPath, QString parentID, QString relativeTo,
    QString rootID, QStringList ignoredPatterns, std::shared_ptr<TokenProvider> tokenProvider, ProgressSink progress,
    std::shared_ptr<UploadSessionState> sessionState, std::optional<QString> folderID)
{
    const QFileInfo directoryInfo(directoryPath);
    const auto failSubtree = [&](std::exception_ptr error) {
        AppLogger::log(QStringLiteral("[BackupDriver] Failed to process subdirectory ") + directoryPath
                + QStringLiteral(": ") + describeException(error),
            LogLevel::Error);
        leaveOut(sessionState, directoryPath, error);
    };
    if (!directoryInfo.exists()) {
        failSubtree(std::make_exception_ptr(
            makeTarnwickError(TarnwickErrorCode::localFile, QStringLiteral("The folder does not exist"))));
        co_return;
    }
    if (!directoryInfo.isDir())
        co_return;

    QString resolvedID;
    if (folderID) {
        resolvedID = *folderID;
    } else {
        try {
            auto ensuring = ensureFolder(directoryInfo.fileName(), parentID, tokenProvider);
            resolvedID = co_await std::move(ensuring);
        } catch (...) {
            failSubtree(std::current_exception());
            co_return;
        }
    }

    const QDir directory(directoryPath);
    if (!directoryInfo.isReadable() || !directoryInfo.isExecutable()) {
        AppLogger::log(
            QStringLiteral("[BackupDriver] Failed to read directory contents: ") + directoryPath, LogLevel::Warn);
        leaveOut(sessionState, directoryPath,
            std::make_exception_ptr(makeTarnwickError(
                TarnwickErrorCode::localFile, QStringLiteral("Failed to read directory contents: ") + directoryPath)));
        co_return;
    }
    const QFileInfoList listing
        = directory.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    AppLogger::log(QStringLiteral("[BackupDriver] Processing directory: ") + directoryPath + QStringLiteral(" (")
            + QString::number(listing.size()) + QStringLiteral(" items)"),
        LogLevel::Info);

    const StorageProviderIdentifier provider = m_storageDriver->providerID();
    QFileInfoList entries;
    for (const QFileInfo& info : listing) {
        if (!isIgnoredName(info.fileName(), ignoredPatterns))
            entries.append(info);
    }
    // Names the provider cannot keep apart: one of each goes up, the others fail, rather than overwrite it.
    auto sorting = FolderNameClashes::find(entries, provider, relativeTo, rootID);
    const std::vector<FolderNameClashes::LeftOut> clashes = co_await std::move(sorting);
    QSet<QString> leftOut;
    for (const FolderNameClashes::LeftOut& clash : clashes) {
        reportClash(clash, sessionState, progress);
        leftOut.insert(clash.entry.filePath());
    }

    const qint64 threshold = largeFileThreshold(provider);
    const bool encryptionEnabled = KeyLifecycleManager::shared().isEncryptionEnabled();
    std::vector<Entry> smallFiles;
    std::vector<Entry> largeFiles;
    QStringList subdirectories;
    for (const QFileInfo& info : entries) {
        if (leftOut.contains(info.filePath()))
            continue;
        const QString name = info.fileName();
        const ResourceValues values = readValues(info.filePath());
        if (values.isDirectory) {
            subdirectories << info.filePath();
        } else if (values.isRegularFile) {
            const qint64 size = values.fileSize.value_or(0);
            const bool large = size >= threshold;
            AppLogger::log(QStringLiteral("[BackupDriver] Categorized as ")
                    + (large ? QStringLiteral("large: ") : QStringLiteral("small: "))
                    + displayName(name, encryptionEnabled) + QStringLiteral(" (") + QString::number(size)
                    + QStringLiteral(" bytes)"),
                LogLevel::Info);
            (large ? largeFiles : smallFiles).push_back(Entry { info.filePath(), values });
        }
    }
    AppLogger::log(QStringLiteral("[BackupDriver] Categorized: ") + QString::number(smallFiles.size())
            + QStringLiteral(" small files, ") + QString::number(largeFiles.size()) + QStringLiteral(" large files"),
        LogLevel::Info);

    const int batchSize = smallFileBatchSize(provider);
    if (batchSize >= 1) {
        for (size_t start = 0; start < smallFiles.size(); start += size_t(batchSize)) {
            const size_t end = std::min(smallFiles.size(), start + size_t(batchSize));
            AppLogger::log(QStringLiteral("[BackupDriver] Processing batch of ") + QString::number(end - start)
                    + QStringLiteral(" small files (batch ") + QString::number(start / size_t(batchSize) + 1)
                    + QStringLiteral(")"),
                LogLevel::Info);
            // The uploads start at once and run side by side; the batch is over when the last one has finished.
            std::vector<QCoro::Task<void>> batch;
            batch.reserve(end - start);
            for (size_t index = start; index < end; ++index) {
                batch.push_back(uploadFile(smallFiles[index].path, smallFiles[index].values, resolvedID, relativeTo,
                    rootID, ignoredPatterns, tokenProvider, progress, sessionState));
            }
            for (QCoro::Task<void>& upload : batch)
                co_await std::move(upload);
        }
    }

    for (const Entry& entry : largeFiles) {
        AppLogger::log(QStringLiteral("[BackupDriver] Processing large file: ") + QFileInfo(entry.path).fileName()
                + QStringLiteral(" (") + QString::number(entry.values.fileSize.value_or(0)) + QStringLiteral(" bytes)"),
            LogLevel::Info);
        auto uploading = uploadFile(entry.path, entry.values, resolvedID, relativeTo, rootID, ignoredPatterns,
            tokenProvider, progress, sessionState);
        co_await std::move(uploading);
    }

    for (const QString& subdirectory : subdirectories) {
        auto walking = processDirectory(subdirectory, resolvedID, relativeTo, rootID, ignoredPatterns, tokenProvider,
            progress, sessionState, std::nullopt);
        co_await std::move(walking);
    }
}

} // namespace tarnwick
