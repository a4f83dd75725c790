// The directory walk of the backup driver: the upload road of Dropbox and Box.

#include "app/engine/backup/default_backup_driver.h"

#include "app/encryption/key_lifecycle_manager.h"
#include "app/engine/backup/folder_name_clashes.h"
#include "app/engine/backup/local_entry_name.h"
#include "app/engine/backup/upload_checks.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/services/app_logger.h"
#include "app/services/preferences/box_upload_settings.h"
#include "app/services/preferences/dropbox_upload_settings.h"
#include "core/local_file_stat.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimeZone>
#include <QUrl>

#include <memory>
#include <vector>

#include <dirent.h>

namespace tarnwick {

namespace {

// Files of 262,144 bytes or more count as large for Drive; the test in sortedEntries is `>=`, so a
// file of exactly this size goes up alone.
constexpr qint64 driveLargeFileThreshold = 262'144;
// Dropbox's fixed threshold, also the fallback of largeFileThreshold for a provider value outside
// its switch.
constexpr qint64 dropboxLargeFileThreshold = 4'194'304;
// Four small Drive uploads run side by side in each batch.
constexpr int driveSmallFileBatchSize = 4;

// The values travel with the path into uploadFile, where the skip check compares the listed size
// and time with the mapping row.
struct Entry {
    QString path;
    DefaultBackupDriver::ResourceValues values;
};

// Symbolic links are neither: following them could leave the folder or loop.
DefaultBackupDriver::ResourceValues readValues(const QString& path)
{
    // An entry that cannot be read keeps both flags false, so sortedEntries drops it without a log
    // line or a failure.
    DefaultBackupDriver::ResourceValues values;
    const std::optional<LocalFileStat> entry = LocalFileStat::ofEntry(path);
    if (!entry)
        return values;
    values.isDirectory = entry->isDirectory();
    values.isRegularFile = entry->isRegularFile();
    // A folder keeps no size, so only regular files carry one into the skip check.
    if (values.isRegularFile)
        values.fileSize = entry->size;
    values.modificationDate = entry->modified();
    return values;
}

// Long names are shortened while encryption is on, so the log does not spell out what the encrypted files are.
QString displayName(const QString& name, bool encryptionEnabled)
{
    // Working in UCS-4 keeps a character outside the basic plane whole, where cutting UTF-16 could
    // split a surrogate pair.
    const QList<uint> characters = name.toUcs4();
    // Below seven characters the first three and last three would cover the whole name, so
    // shortening would hide nothing. For example, "quarterly.pdf" becomes "qua…pdf" and "report1"
    // becomes "rep…rt1".
    if (!encryptionEnabled || characters.size() < 7)
        return name;
    const auto text = [&](qsizetype from, qsizetype count) {
        const QList<uint> part = characters.mid(from, count);
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(part.constData()), part.size());
    };
    return text(0, 3) + QStringLiteral("…") + text(characters.size() - 3, 3);
}

// Records one failure with size 0. Without a session state nothing is recorded.
void leaveOut(const std::shared_ptr<UploadSessionState>& sessionState, const QString& path, std::exception_ptr error)
{
    if (sessionState)
        sessionState->recordFailure(QUrl::fromLocalFile(path), std::move(error), 0);
}

// A folder whose files are not backed up at all counts as one failure.
void leaveOutSubtree(
    const std::shared_ptr<UploadSessionState>& sessionState, const QString& path, const std::exception_ptr& error)
{
    AppLogger::log(QStringLiteral("[BackupDriver] Failed to process subdirectory ") + path + QStringLiteral(": ")
            + describeException(error),
        LogLevel::Error);
    leaveOut(sessionState, path, error);
}

// What the steps of one folder's walk share.
struct FolderWalk {
    // The local folder being walked; the entry paths of the listing are built from it.
    QString directoryPath;
    // The remote folder the entries go into.
    QString folderID;
    // relativeTo and rootID are passed unchanged to every upload and to every subfolder's walk;
    // the mapping rows are keyed by them.
    QString relativeTo;
    QString rootID;
    QStringList ignoredPatterns;
    std::shared_ptr<TokenProvider> tokenProvider;
    DefaultBackupDriver::ProgressSink progress;
    std::shared_ptr<UploadSessionState> sessionState;
    StorageProviderIdentifier provider;
};

// Reports an entry that is not backed up: a file fails as an upload would, a folder with its whole subtree.
void reportLeftOut(
    const QString& path, bool isFolder, qint64 size, const std::exception_ptr& reason, const FolderWalk& walk)
{
    // A folder is recorded and logged only; it gets no progress events.
    if (isFolder) {
        leaveOutSubtree(walk.sessionState, path, reason);
        return;
    }
    const QUrl fileURL = QUrl::fromLocalFile(path);
    // The file's size is recorded with the failure, so the session totals still count its bytes.
    if (walk.sessionState)
        walk.sessionState->recordFailure(fileURL, reason, size);
    AppLogger::log(QStringLiteral("[BackupDriver] File upload failed: ") + path.section(u'/', -1)
            + QStringLiteral(" - ") + describeException(reason),
        LogLevel::Error);
    // A listener sees Started and then Failed, the same pair as a real upload that failed.
    if (walk.progress) {
        walk.progress(ProgressEvent { ProgressEvent::FileStarted { fileURL } });
        walk.progress(ProgressEvent { ProgressEvent::FileFailed { fileURL, reason, std::nullopt } });
    }
}

// What one folder's listing holds: the entries backed up by their paths, and those whose names are not UTF-8.
struct FolderListing {
    // Paths decoded to QString, one per visible entry.
    QFileInfoList entries;
    // Raw names that cannot be decoded. They are only reported, never uploaded.
    std::vector<LocalEntryName::NotUtf8> namesNotUtf8;
};

// The folder's entries, hidden ones (names starting with ".") left out; nothing when it cannot be opened.
std::optional<FolderListing> listFolder(const QString& directoryPath)
{
    // The deleter closes the stream on every return path.
    const auto closeDir = [](DIR* opened) { ::closedir(opened); };
    // encodeName turns the path into the file system's 8-bit encoding, as opendir needs.
    const std::unique_ptr<DIR, decltype(closeDir)> dir(::opendir(QFile::encodeName(directoryPath).constData()));
    if (!dir)
        return std::nullopt;
    // Adds exactly one slash between the folder and each name, even when the path already ends in
    // one.
    const QString prefix = directoryPath.endsWith(u'/') ? directoryPath : directoryPath + u'/';
    FolderListing listing;
    while (const dirent* entry = ::readdir(dir.get())) {
        // This also skips "." and "..", so the walk never lists the folder itself or its parent.
        if (entry->d_name[0] == '.')
            continue;
        if (const std::optional<QString> name = LocalEntryName::decoded(entry->d_name)) {
            listing.entries.append(QFileInfo(prefix + *name));
            continue;
        }
        // The raw bytes are looked up relative to the open folder, because the name cannot go
        // through a QString path. Entries that are neither folders nor regular files are dropped
        // without a record.
        const std::optional<LocalFileStat> info = LocalFileStat::ofEntryAt(::dirfd(dir.get()), entry->d_name);
        if (info && (info->isDirectory() || info->isRegularFile()))
            listing.namesNotUtf8.push_back({ prefix + LocalEntryName::escaped(entry->d_name), info->isDirectory() });
    }
    return listing;
}

// The folder's entries in the order they go up: small files in batches, large files one by one, then subfolders.
struct SortedEntries {
    // Entries of regular files below the provider's threshold.
    std::vector<Entry> smallFiles;
    std::vector<Entry> largeFiles;
    // Paths only; each subfolder's own walk reads its entries again.
    QStringList subdirectories;
};

// Every entry of the folder, or nothing (and the folder counted as failed) when it cannot be read.
std::optional<FolderListing> readableListing(const QFileInfo& directoryInfo, const FolderWalk& walk)
{
    const QString& directoryPath = walk.directoryPath;
    std::optional<FolderListing> listing;
    // Listing a folder needs read permission and opening its entries needs search permission.
    // Without both, listFolder is not called and the folder counts as unreadable.
    if (directoryInfo.isReadable() && directoryInfo.isExecutable())
        listing = listFolder(directoryPath);
    if (!listing) {
        AppLogger::log(
            QStringLiteral("[BackupDriver] Failed to read directory contents: ") + directoryPath, LogLevel::Warn);
        // Unlike a missing folder, an unreadable one goes through leaveOut, so it logs at Warn and
        // gets no subtree error line.
        leaveOut(walk.sessionState, directoryPath,
            std::make_exception_ptr(makeTarnwickError(
                TarnwickErrorCode::localFile, QStringLiteral("Failed to read directory contents: ") + directoryPath)));
        return std::nullopt;
    }
    // The count includes the undecodable names, since they are reported as failures too.
    AppLogger::log(QStringLiteral("[BackupDriver] Processing directory: ") + directoryPath + QStringLiteral(" (")
            + QString::number(listing->entries.size() + qsizetype(listing->namesNotUtf8.size()))
            + QStringLiteral(" items)"),
        LogLevel::Info);
    return listing;
}

// The entries not ignored by name. Of names the provider cannot keep apart one goes up and the others are reported
// as failed, rather than overwrite it.
QCoro::Task<QFileInfoList> entriesToBackUp(QFileInfoList listing, FolderWalk walk)
{
    QFileInfoList entries;
    for (const QFileInfo& info : std::as_const(listing)) {
        // An ignored name is dropped without any record or event.
        if (!isIgnoredName(info.fileName(), walk.ignoredPatterns))
            entries.append(info);
    }
    auto sorting = FolderNameClashes::find(entries, walk.provider, walk.relativeTo, walk.rootID);
    // The clash check may be asynchronous, so the listing is settled only after it answers.
    const std::vector<FolderNameClashes::LeftOut> clashes = co_await std::move(sorting);
    QSet<QString> leftOut;
    for (const FolderNameClashes::LeftOut& clash : clashes) {
        reportLeftOut(clash.entry.filePath(), clash.entry.isDir(), clash.entry.size(), clash.reason, walk);
        // Entries are collected by path so the next step can drop them from the upload list.
        leftOut.insert(clash.entry.filePath());
    }
    entries.removeIf([&leftOut](const QFileInfo& info) { return leftOut.contains(info.filePath()); });
    co_return entries;
}

SortedEntries sortedEntries(const QFileInfoList& entries, StorageProviderIdentifier provider)
{
    // The threshold and the encryption flag are read once per folder, not once per file.
    const qint64 threshold = DefaultBackupDriver::largeFileThreshold(provider);
    const bool encryptionEnabled = KeyLifecycleManager::shared().isEncryptionEnabled();
    SortedEntries sorted;
    for (const QFileInfo& info : entries) {
        // The type is read again from the file system here, so a symlink reported as a folder by
        // QFileInfo is neither a folder nor a file in this check.
        const DefaultBackupDriver::ResourceValues values = readValues(info.filePath());
        if (values.isDirectory) {
            sorted.subdirectories << info.filePath();
        } else if (values.isRegularFile) {
            // A regular file whose size was not read counts as 0 bytes and so as small.
            const qint64 size = values.fileSize.value_or(0);
            const bool large = size >= threshold;
            AppLogger::log(QStringLiteral("[BackupDriver] Categorized as ")
                    + (large ? QStringLiteral("large: ") : QStringLiteral("small: "))
                    + displayName(info.fileName(), encryptionEnabled) + QStringLiteral(" (") + QString::number(size)
                    + QStringLiteral(" bytes)"),
                LogLevel::Info);
            (large ? sorted.largeFiles : sorted.smallFiles).push_back(Entry { info.filePath(), values });
        }
    }
    AppLogger::log(QStringLiteral("[BackupDriver] Categorized: ") + QString::number(sorted.smallFiles.size())
            + QStringLiteral(" small files, ") + QString::number(sorted.largeFiles.size())
            + QStringLiteral(" large files"),
        LogLevel::Info);
    return sorted;
}

QCoro::Task<void> uploadEntry(DefaultBackupDriver& driver, const FolderWalk& walk, const Entry& entry)
{
    // The ignored patterns are passed on, and uploadFile checks each name against them again.
    return driver.uploadFile(entry.path, entry.values, walk.folderID, walk.relativeTo, walk.rootID,
        walk.ignoredPatterns, walk.tokenProvider, walk.progress, walk.sessionState);
}

// Small files go up in batches of the provider's size; a batch's uploads start at once and run side by side, and the
// batch is over when the last one has finished.
QCoro::Task<void> uploadSmallFiles(DefaultBackupDriver& driver, FolderWalk walk, std::vector<Entry> files)
{
    const int batchSize = DefaultBackupDriver::smallFileBatchSize(walk.provider);
    // A size below one would never advance start, so no small file is sent.
    if (batchSize < 1)
        co_return;
    // For example, 10 files with a batch size of 4 give batches [0,4), [4,8) and [8,10), logged as
    // batches 1, 2 and 3.
    for (size_t start = 0; start < files.size(); start += size_t(batchSize)) {
        const size_t end = std::min(files.size(), start + size_t(batchSize));
        AppLogger::log(QStringLiteral("[BackupDriver] Processing batch of ") + QString::number(end - start)
                + QStringLiteral(" small files (batch ") + QString::number(start / size_t(batchSize) + 1)
                + QStringLiteral(")"),
            LogLevel::Info);
        std::vector<QCoro::Task<void>> batch;
        batch.reserve(end - start);
        for (size_t index = start; index < end; ++index)
            batch.push_back(uploadEntry(driver, walk, files[index]));
        // The batch's tasks are awaited in list order. The next batch begins only after every
        // upload of this one has finished.
        for (QCoro::Task<void>& upload : batch)
            co_await std::move(upload);
    }
}

QCoro::Task<void> uploadLargeFiles(DefaultBackupDriver& driver, FolderWalk walk, std::vector<Entry> files)
{
    // Each large file finishes before the next one starts, so only one large transfer runs at a
    // time in this folder.
    for (const Entry& entry : files) {
        AppLogger::log(QStringLiteral("[BackupDriver] Processing large file: ") + QFileInfo(entry.path).fileName()
                + QStringLiteral(" (") + QString::number(entry.values.fileSize.value_or(0)) + QStringLiteral(" bytes)"),
            LogLevel::Info);
        auto uploading = uploadEntry(driver, walk, entry);
        co_await std::move(uploading);
    }
}

} // namespace

qint64 DefaultBackupDriver::largeFileThreshold(StorageProviderIdentifier provider)
{
    // Box reads its threshold from preferences on each call, while Drive and Dropbox use fixed
    // values.
    switch (provider.value()) {
    case StorageProviderIdentifier::googleDrive:
        return driveLargeFileThreshold;
    case StorageProviderIdentifier::dropbox:
        return dropboxLargeFileThreshold;
    case StorageProviderIdentifier::box:
        return BoxUploadSettings::largeFileThresholdBytes();
    }
    // Reached only for a provider value that no case handles.
    return dropboxLargeFileThreshold;
}

int DefaultBackupDriver::smallFileBatchSize(StorageProviderIdentifier provider)
{
    // Dropbox and Box take their concurrency from preferences, while Drive uses the fixed batch of
    // four.
    switch (provider.value()) {
    case StorageProviderIdentifier::googleDrive:
        return driveSmallFileBatchSize;
    case StorageProviderIdentifier::dropbox:
        return DropboxUploadSettings::parallelTransferLimit();
    case StorageProviderIdentifier::box:
        return BoxUploadSettings::maxConcurrentUploads();
    }
    // Falls back to Drive's batch of four for any unhandled provider value.
    return driveSmallFileBatchSize;
}

QCoro::Task<void> DefaultBackupDriver::processDirectory(QString directoryPath, QString parentID, QString relativeTo,
    QString rootID, QStringList ignoredPatterns, std::shared_ptr<TokenProvider> tokenProvider, ProgressSink progress,
    std::shared_ptr<UploadSessionState> sessionState, std::optional<QString> folderID)
{
    const QFileInfo directoryInfo(directoryPath);
    // A missing folder counts as one failure for its whole subtree.
    if (!directoryInfo.exists()) {
        leaveOutSubtree(sessionState, directoryPath,
            std::make_exception_ptr(
                makeTarnwickError(TarnwickErrorCode::localFile, QStringLiteral("The folder does not exist"))));
        co_return;
    }
    // A path that exists but is not a folder returns without a record or event.
    if (!directoryInfo.isDir())
        co_return;

    // folderID stays empty until the remote folder is known below.
    FolderWalk walk { directoryPath, {}, relativeTo, rootID, ignoredPatterns, tokenProvider, progress, sessionState,
        m_storageDriver->providerID() };
    // A caller that already has the remote folder passes its ID, and no folder is created or
    // looked up.
    if (folderID) {
        walk.folderID = *folderID;
    } else {
        try {
            // The remote folder gets the local folder's name under parentID. If that fails,
            // nothing below it can go up, so the subtree counts as one failure.
            auto ensuring = ensureFolder(directoryInfo.fileName(), parentID, tokenProvider);
            walk.folderID = co_await std::move(ensuring);
        } catch (...) {
            leaveOutSubtree(sessionState, directoryPath, std::current_exception());
            co_return;
        }
    }

    const std::optional<FolderListing> listing = readableListing(directoryInfo, walk);
    if (!listing)
        co_return;
    // Undecodable names are reported first, each with size 0.
    for (const LocalEntryName::NotUtf8& entry : listing->namesNotUtf8)
        reportLeftOut(entry.path, entry.isFolder, 0, LocalEntryName::notUtf8Reason(entry.isFolder), walk);
    auto choosing = entriesToBackUp(listing->entries, walk);
    const QFileInfoList entries = co_await std::move(choosing);
    SortedEntries sorted = sortedEntries(entries, walk.provider);
    // All of this folder's files go up, small ones before large ones, before any subfolder is
    // entered.
    auto uploadingSmall = uploadSmallFiles(*this, walk, std::move(sorted.smallFiles));
    co_await std::move(uploadingSmall);
    auto uploadingLarge = uploadLargeFiles(*this, walk, std::move(sorted.largeFiles));
    co_await std::move(uploadingLarge);

    // Subfolders are walked one at a time, depth first. Each gets this folder's remote ID as its
    // parent and no folderID, so ensureFolder runs for it.
    for (const QString& subdirectory : std::as_const(sorted.subdirectories)) {
        auto walking = processDirectory(subdirectory, walk.folderID, relativeTo, rootID, ignoredPatterns, tokenProvider,
            progress, sessionState, std::nullopt);
        co_await std::move(walking);
    }
}

} // namespace tarnwick
