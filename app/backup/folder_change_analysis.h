#pragma once

#include "app/mapping/file_mapping.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick {

// How much of one backed-up folder must be uploaded.
struct FolderChangeSummary {
    // Files that are new or changed since their last upload, and the sum of their sizes.
    qint64 work = 0;
    qint64 bytes = 0;
    // Regular files examined, changed or not.
    qint64 regularFiles = 0;
    // Entries that could not be read (a folder that cannot be opened, a file that cannot be looked at); they are
    // neither counted nor uploaded, and the caller reports them.
    qint64 unreadable = 0;
};

// Compares every regular file of a folder with its mapping row to count what a backup must upload. Hidden items
// (names beginning with ".") are never seen; an item whose name equals an ignore pattern, compared whole and without
// regard to case, is left out with everything below it; symbolic links are neither followed nor counted, so the walk
// never leaves the folder. Rows are looked up 500 files at a time. Blocking: run it off the main thread.
class FolderChangeAnalysis {
public:
    static constexpr int batchSize = 500;
    static constexpr int progressInterval = 50;

    // The rows of the active vault at these canonical paths, under `relativeTo` and `rootID`, keyed by path.
    using MappingLookup = std::function<QHash<QString, FileMapping>(
        const QStringList& canonicalPaths, const std::optional<QString>& relativeTo, const std::optional<QString>& rootID)>;

    struct Inputs {
        QStringList ignorePatterns;
        // The canonical folder path its rows are registered under.
        QString relativeTo;
        std::optional<QString> rootID;
        // "google_drive", "dropbox" or "box"; empty: the row's provider is not compared.
        QString providerKey;
        bool isEncrypted = false;
    };

    // The patterns used when "app.ignoredPatterns" is not set.
    static QStringList defaultIgnorePatterns();

    // `progress`, when given, receives the work counted so far every 50 entries and once at the end. A folder that
    // cannot be opened gives an empty summary with one unreadable entry and no progress call.
    static FolderChangeSummary analyse(const QString& folderPath, const Inputs& inputs, const MappingLookup& lookup,
        const std::function<void(qint64)>& progress = {});

    // Whether a file of this size and modification time must be uploaded, given its row (if any).
    static bool isChanged(const std::optional<FileMapping>& row, qint64 size, const std::optional<QDateTime>& mtime,
        const Inputs& inputs);
};

} // namespace tarnwick
