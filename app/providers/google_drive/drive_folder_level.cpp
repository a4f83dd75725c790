#include "app/providers/google_drive/drive_folder_level.h"

#include "app/engine/concurrency/run_on_worker.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/drive_folder_run.h"

namespace tarnwick {

DriveFolderLevel DriveFolderLevel::read(const QString& folderPath, const DriveFolderRun& run)
{
    DriveFolderLevel level;
    level.folder = LocalFileStat::ofFile(folderPath);
    try {
        level.listing = DriveFolderListing::list(folderPath, run.ignoredPatterns);
    } catch (...) {
        level.failure = std::current_exception();
        return level;
    }
    QStringList paths = level.listing.subfolders;
    for (const DriveFolderListing::File& file : level.listing.files)
        paths.append(file.path);
    if (!paths.isEmpty())
        level.rows = FileMappingStore::shared().mappings(paths, run.relativeTo, run.rootID);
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
    m_finished.insert(folder);
    const auto started = m_reading.find(folder);
    QCoro::Task<DriveFolderLevel> reading;
    if (started != m_reading.end()) {
        reading = std::move(started->second);
        m_reading.erase(started);
    } else {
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
    while (static_cast<int>(m_reading.size()) < m_ahead && m_next < m_folders.size()) {
        const QString& folder = m_folders.at(m_next++);
        if (!m_finished.contains(folder))
            m_reading.emplace(folder, DriveFolderLevel::readOnWorker(folder, m_run));
    }
}

} // namespace tarnwick
