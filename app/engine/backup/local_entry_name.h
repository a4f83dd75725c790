#pragma once

#include <QByteArrayView>
#include <QString>

#include <exception>
#include <optional>

namespace tarnwick {

// The one rule every listing of a backed-up folder applies to the names it reads. The cloud providers store only
// UTF-8 names, and a name whose bytes are not UTF-8 decodes only lossily (each bad byte becomes U+FFFD) into a path
// that names no file, or another file of that very name. Such an entry is therefore never given a path: it is
// reported as not backed up, named readably with its bad bytes escaped, and a folder so named is left out with its
// whole subtree.
class LocalEntryName {
public:
    LocalEntryName() = delete;

    // An entry left out because of its name, as a run reports it.
    struct NotUtf8 {
        // The folder's path, "/" and the escaped name: for reports and logs only, never for the file system.
        QString path;
        bool isFolder = false;
    };

    // The name as text; nothing when its bytes are not valid UTF-8.
    static std::optional<QString> decoded(QByteArrayView bytes);
    // The name as a report shows it: its valid UTF-8 as text, every other byte as "\xE9".
    static QString escaped(QByteArrayView bytes);
    // Why such an entry is not backed up: the description the run's report shows.
    static std::exception_ptr notUtf8Reason(bool isFolder);
};

} // namespace tarnwick
