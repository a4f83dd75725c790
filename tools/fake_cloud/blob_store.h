#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::fakecloud {

// Immutable file contents, one blob per stored revision. In memory, or as files under "<data>/blobs" when the fake
// has a data folder (then they outlive a restart). Copies share the bytes: a hard link on disk, the same buffer in
// memory.
class BlobStore {
public:
    // An empty directory keeps blobs in memory.
    explicit BlobStore(QString directory);

    bool onDisk() const { return !m_directory.isEmpty(); }

    QString put(const QByteArray& bytes);
    // Disk mode: moves a finished file into the store.
    QString adoptFile(const QString& path);
    // Memory mode: takes a finished buffer.
    QString adoptBuffer(std::shared_ptr<const QByteArray> bytes);
    QString duplicate(const QString& id);
    void remove(const QString& id);

    struct Content {
        std::shared_ptr<const QByteArray> memory; // memory mode
        QString path; // disk mode
        qint64 size = 0;
    };
    std::optional<Content> open(const QString& id) const;
    // The whole blob; for small blobs only.
    QByteArray readAll(const QString& id) const;

    void clear();

private:
    QString pathOf(const QString& id) const;

    QString m_directory;
    mutable std::mutex m_mutex;
    std::map<QString, std::shared_ptr<const QByteArray>> m_memory;
};

} // namespace tarnwick::fakecloud
