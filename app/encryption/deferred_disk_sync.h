#pragma once

#include <QString>

namespace tarnwick {

// Lets a run that puts many new files below one folder (a folder restore) bring them to the disk with one sync of
// their file system at its end, rather than one sync per file: while a deferral for a folder is open, a new file
// put in place below it skips its own sync. A file that replaces an existing one is always synced before it takes
// the old one's name, deferral or not: a crash must never leave it empty in place of the user's copy.
//
// The run syncs before it reports its files as saved. Deferrals may be opened from any thread, and overlap.
class DeferredDiskSync {
public:
    explicit DeferredDiskSync(QString folder);
    ~DeferredDiskSync();
    DeferredDiskSync(const DeferredDiskSync&) = delete;
    DeferredDiskSync& operator=(const DeferredDiskSync&) = delete;

    // Brings every file written to the folder's file system to the disk. Blocks: a worker's work. Throws
    // FileSystemError.
    void syncNow() const;

    // Whether a new file at `path` may leave its sync to an open deferral.
    static bool covers(const QString& path);

private:
    QString m_folder;
};

} // namespace tarnwick
