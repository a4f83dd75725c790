#pragma once

#include "app/mapping/file_mapping.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick {

// How much of a backed-up folder needs uploading, worked out locally against the mapping rows of the active vault:
// a regular file needs uploading unless its row records the same size, a modification time less than one second
// away and the same encryption state (and, when a provider is named, the same provider). Hidden entries (names
// beginning with "."), symbolic links and ignored names (compared whole, ignoring case; an ignored folder with
// everything below it) are left out, as the upload roads leave them out; links are never followed, so the walk
// never leaves the folder. Entries that cannot be read are counted, not skipped silently. A file or folder whose
// name is not UTF-8 is one item of work without bytes, as the upload roads report it on every run, and nothing below
// such a folder is counted. Rows are looked up 500 files at a time, a few batches at once while the walk goes on, so
// the lookup is called from several threads.
struct FolderChangeAnalysis {
    static constexpr int batchSize = 500;
    static constexpr int progressInterval = 50;

    qint64 workCount = 0;
    qint64 workBytes = 0;
    qint64 regularFileCount = 0;
    // Folders that could not be opened and entries that could not be looked at; none of their files is counted.
    qint64 unreadableCount = 0;

    // The rows at these canonical paths, keyed by path. Must be safe to call from several threads at once.
    using MappingLookup = std::function<QHash<QString, FileMapping>(const QStringList& canonicalPaths,
        const std::optional<QString>& relativeTo, const std::optional<QString>& rootID)>;

    struct Inputs {
        QStringList ignorePatterns;
        // The canonical folder path its rows are registered under.
        QString relativeTo;
        std::optional<QString> rootID;
        // "google_drive", "dropbox" or "box"; empty: the row's provider is not compared.
        QString providerKey;
        bool isEncrypted = false;
    };

    // The names left out when "app.ignoredPatterns" is not set.
    static QStringList defaultIgnorePatterns();

    // Blocking: run it off the main thread. `progress`, when given, receives the work counted so far every 50 entries
    // and once at the end. A folder that cannot be opened is one unreadable entry and no progress call.
    static FolderChangeAnalysis analyse(const QString& folderPath, const Inputs& inputs, const MappingLookup& lookup,
        const std::function<void(qint64)>& progress = {});

    // Whether a file of this size and modification time must be uploaded, given its row (if any).
    static bool isChanged(
        const FileMapping* row, qint64 size, const std::optional<QDateTime>& mtime, const Inputs& inputs);

    // The headless run's form: on a worker thread, against the rows of the active vault recorded under this folder
    // and backup root, as the window's analysis reads them; a row of another root (one that is gone) does not count.
    static QCoro::Task<FolderChangeAnalysis> analyseFolderForChanges(QString folderPath, QStringList ignoredPatterns,
        QString canonicalFolderPath, std::optional<QString> rootID, std::optional<QString> providerKey,
        bool expectEncrypted);
};

} // namespace tarnwick
