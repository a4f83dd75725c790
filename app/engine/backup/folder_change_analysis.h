#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// How much of a backed-up folder needs uploading, worked out locally against the mapping rows of the active vault:
// a regular file needs uploading unless its row records the same size, a modification time less than one second
// away and the same encryption state. Hidden entries, symbolic links and ignored names (compared ignoring case) are
// left out, as the upload roads leave them out.
struct FolderChangeAnalysis {
    qint64 workCount = 0;
    qint64 workBytes = 0;
    qint64 regularFileCount = 0;

    // The folder is read on a worker thread. `accessToken` and `providerKey` are accepted for the remote checks of a
    // foreground run; this analysis makes none.
    static QCoro::Task<FolderChangeAnalysis> analyseFolderForChanges(QString folderPath, QStringList ignoredPatterns,
        QString canonicalFolderPath, std::optional<QString> accessToken, std::optional<QString> providerKey,
        bool expectEncrypted);
};

} // namespace tarnwick
