#pragma once

#include "app/mapping/file_mapping.h"
#include "app/providers/google_drive/drive_file_skip_plan.h"
#include "app/providers/google_drive/drive_folder_listing.h"
#include "core/local_file_stat.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <map>
#include <memory>
#include <optional>

namespace tarnwick {

struct DriveFolderRun;

// What one folder level of a folder upload run reads from disk and the mapping database in one go, on a worker
// thread: the folder itself, its listing, the rows of its entries, and which of its files are unchanged.
struct DriveFolderLevel {
    std::optional<LocalFileStat> folder;
    // The listing's files are in `files`.
    DriveFolderListing listing;
    DriveFileSkipPlan files;
    // The rows of the folder's subfolders and of the files to upload under the run's root, by canonical path.
    QHash<QString, FileMapping> rows;
    // Why the folder could not be listed; the rest is then empty.
    std::exception_ptr failure;

    static DriveFolderLevel read(const QString& folderPath, const DriveFolderRun& run);
    // read() on a worker thread, started at once.
    static QCoro::Task<DriveFolderLevel> readOnWorker(QString folderPath, std::shared_ptr<const DriveFolderRun> run);
};

// Reads the levels of a folder's subfolders ahead of their turn, a few at a time, so that the listings and row
// reads of the next subfolders run while the ones before them are worked on. A subfolder's level is read once: by
// the time it is taken, or before. Used from one thread.
class DriveFolderLevelReadAhead {
public:
    // `folders` in the order they are expected to be taken; at most `ahead` are read before they are taken.
    DriveFolderLevelReadAhead(QStringList folders, int ahead, std::shared_ptr<const DriveFolderRun> run);

    // The level of `folder`, read in advance or from now on; starts reading the folders after it.
    QCoro::Task<DriveFolderLevel> take(const QString& folder);
    // `folder` will not be taken: its read, if any, is dropped and the ones after it go on.
    void skip(const QString& folder);

private:
    void readMore();

    QStringList m_folders;
    qsizetype m_next = 0;
    int m_ahead;
    std::shared_ptr<const DriveFolderRun> m_run;
    std::map<QString, QCoro::Task<DriveFolderLevel>> m_reading;
    QSet<QString> m_finished;
};

} // namespace tarnwick
