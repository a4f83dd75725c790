/*
 * Reads one folder level on a worker thread, and keeps a bounded number of such reads running
 * ahead of their turn. read lists the folder, loads its children's mapping rows in one query,
 * sorts the files with the optimistic skip check, and keeps only the rows needed later.
 * DriveFolderLevelReadAhead starts reads in the expected order, hands over the running read on
 * take, and drops it on skip.
 */
#include "app/providers/google_drive/drive_folder_level.h"

#include "app/engine/concurrency/run_on_worker.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_folder_run.h"
#include "app/providers/google_drive/drive_upload_manager.h"

namespace tarnwick {

namespace {

// The rows the folder's own thread goes on to read: its subfolders' and those of the files it uploads.
QHash<QString, FileMapping> rowsStillNeeded(const QHash<QString, FileMapping>& rows, const DriveFolderLevel& level)
{
    QHash<QString, FileMapping> needed;
    const auto keep = [&](const QString& path) {
        // Rows are keyed by canonical path, so the listed path is canonicalised before the lookup.
        const auto row = rows.constFind(FileMappingStore::canonicalPath(path));
        if (row != rows.cend())
            needed.insert(row.key(), row.value());
    };
    for (const QString& subfolder : level.listing.subfolders)
        keep(subfolder);
    for (const DriveFileSkipPlan::Step& step : level.files.steps)
        if (const auto* file = std::get_if<DriveFolderListing::File>(&step))
            keep(file->path);
    return needed;
}

} // namespace

DriveFolderLevel DriveFolderLevel::read(const QString& folderPath, const DriveFolderRun& run)
{
    DriveFolderLevel level;
    level.folder = LocalFileStat::ofFile(folderPath);
    try {
        level.listing = DriveFolderListing::list(folderPath, run.ignoredPatterns);
    } catch (...) {
        // The failure is kept for the caller to handle; level.folder is already filled in.
        level.failure = std::current_exception();
        return level;
    }
    // A folder with no subfolders and no files needs no database read.
    if (level.listing.subfolders.isEmpty() && level.listing.files.empty())
        return level;
    const QHash<QString, FileMapping> rows
        = FileMappingStore::shared().childMappings(folderPath, run.relativeTo, run.rootID);
    level.files = DriveFileSkipPlan::make(std::move(level.listing.files), [&](const DriveFolderListing::File& file) {
        return DriveUploadManager::optimisticSkipCheck(file.path,
            DriveUploadManager::FileValues { file.size, file.modified }, run.relativeTo, run.rootID, &rows,
            run.uploadsEncrypted)
            .has_value();
    });
    // A vector that has been moved from is valid but unspecified, so it is cleared; the files then
    // live only in level.files.
    level.listing.files.clear();
    // Rows of unchanged files are dropped; only the subfolders and the files that go up are looked
    // up again.
    level.rows = rowsStillNeeded(rows, level);
    return level;
}

QCoro::Task<DriveFolderLevel> DriveFolderLevel::readOnWorker(
    QString folderPath, std::shared_ptr<const DriveFolderRun> run)
{
    return runOnWorker([folderPath = std::move(folderPath), run = std::move(run)] { return read(folderPath, *run); });
}

DriveFolderLevelReadAhead::DriveFolderLevelReadAhead(
    QStringList folders, int ahead, std::shared_ptr<const DriveFolderRun> run)
    : m_folders(std::move(folders))
    , m_ahead(std::max(0, ahead))
    , m_run(std::move(run))
{
    readMore();
}

QCoro::Task<DriveFolderLevel> DriveFolderLevelReadAhead::take(const QString& folder)
{
    // The folder is marked before readMore runs, so a later pass over the list does not start a
    // second read of it.
    m_finished.insert(folder);
    const auto started = m_reading.find(folder);
    QCoro::Task<DriveFolderLevel> reading;
    if (started != m_reading.end()) {
        reading = std::move(started->second);
        m_reading.erase(started);
    } else {
        // A folder outside the window, or taken out of order, is read from now on.
        reading = DriveFolderLevel::readOnWorker(folder, m_run);
    }
    readMore();
    return reading;
}

void DriveFolderLevelReadAhead::skip(const QString& folder)
{
    m_finished.insert(folder);
    // A read still running finishes on its own; nobody waits for it.
    m_reading.erase(folder);
    readMore();
}

void DriveFolderLevelReadAhead::readMore()
{
    // Only running reads count against the window. With ahead 2 and folders A, B, C, the
    // constructor starts A and B; take(A) removes A and starts C. Folders already taken or skipped
    // are stepped over without a read.
    while (static_cast<int>(m_reading.size()) < m_ahead && m_next < m_folders.size()) {
        const QString& folder = m_folders.at(m_next++);
        if (!m_finished.contains(folder))
            m_reading.emplace(folder, DriveFolderLevel::readOnWorker(folder, m_run));
    }
}

} // namespace tarnwick
