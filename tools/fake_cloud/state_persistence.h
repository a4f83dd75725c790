#pragma once

#include <QJsonValue>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::fakecloud {

// Keeps the fake's state in "<data>/state.json" so that a test can stop the fake and start it again on the same
// folder. Each store registers an entry of that file with how it is saved and loaded; after a change the state is
// marked dirty and a writer thread saves it shortly afterwards (atomically, through a temporary file), at most once
// per ten times the last write's duration, so that a large state does not keep the fake busy. stop() saves what is
// left. Without a data folder nothing is written.
class StatePersistence {
public:
    using Saver = std::function<QJsonValue()>;
    using Loader = std::function<void(const QJsonValue&)>;

    explicit StatePersistence(QString dataDirectory);
    ~StatePersistence();
    StatePersistence(const StatePersistence&) = delete;
    StatePersistence& operator=(const StatePersistence&) = delete;

    bool enabled() const { return !m_directory.isEmpty(); }
    const QString& directory() const { return m_directory; }

    void addEntry(QString key, Saver saver, Loader loader);
    // Loads every entry from the saved state; false when there is none (or it cannot be read).
    bool load();
    void start();
    void stop();
    void markDirty();
    // Saves now, waiting for the write.
    void flush();

private:
    void writerLoop();
    void writeNow();

    struct Entry {
        QString key;
        Saver saver;
        Loader loader;
    };

    QString m_directory;
    std::vector<Entry> m_entries;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_dirty = false;
    bool m_stopping = false;
    std::mutex m_writeMutex;
    std::thread m_writer;
};

} // namespace tarnwick::fakecloud
