#pragma once

#include "core/serial_queue.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace tarnwick {

// The local folders added as backup roots, each with a short identifier, in "backupRoots.json" in the shared
// container. Paths are kept in canonical form; the file-system root is refused.
class BackupRootRegistry {
public:
    static constexpr auto queueLabel = "com.quorvane.Tarnwick.backuproot";
    static constexpr auto invalidRoot = "INVALID_ROOT";

    static BackupRootRegistry& shared();

    // Loads the file at `fileURL`; a missing or unreadable file, or one that is not an object of texts, is empty.
    explicit BackupRootRegistry(QString fileURL);
    BackupRootRegistry(const BackupRootRegistry&) = delete;
    BackupRootRegistry& operator=(const BackupRootRegistry&) = delete;

    // The folder's identifier (a new one the first time), or "INVALID_ROOT" for the file-system root.
    QString registerPath(const QString& path);
    void unregisterPath(const QString& path);
    // Only on queue(): queue().sync([&] { paths = registry.allRootPaths(); }).
    QStringList allRootPaths() const;

    SerialQueue& queue() { return m_queue; }
    const QString& fileURL() const { return m_fileURL; }

    // "Tarnwick-Previews" in the temporary folder for previews, else the container, else the user's own
    // application-support folder.
    static QString defaultFileURL();

private:
    void load();
    void persist();

    SerialQueue m_queue;
    QHash<QString, QString> m_store;
    QString m_fileURL;
};

} // namespace tarnwick
