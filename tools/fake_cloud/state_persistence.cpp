#include "tools/fake_cloud/state_persistence.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <iostream>

namespace tarnwick::fakecloud {

namespace {
constexpr auto writeDelay = std::chrono::milliseconds(100);
constexpr int writeCostFactor = 10;
} // namespace

StatePersistence::StatePersistence(QString dataDirectory)
    : m_directory(std::move(dataDirectory))
{
    if (enabled())
        QDir().mkpath(m_directory);
}

StatePersistence::~StatePersistence()
{
    stop();
}

void StatePersistence::addEntry(QString key, Saver saver, Loader loader)
{
    m_entries.push_back({ std::move(key), std::move(saver), std::move(loader) });
}

bool StatePersistence::load()
{
    if (!enabled())
        return false;
    QFile file(m_directory + QStringLiteral("/state.json"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        std::cerr << "tarnwick-fake-cloud: ignoring an unreadable state.json" << std::endl;
        return false;
    }
    const QJsonObject state = document.object();
    for (const Entry& entry : m_entries)
        entry.loader(state.value(entry.key));
    return true;
}

void StatePersistence::start()
{
    if (enabled() && !m_writer.joinable())
        m_writer = std::thread([this] { writerLoop(); });
}

void StatePersistence::stop()
{
    if (!m_writer.joinable())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_writer.join();
    writeNow();
}

void StatePersistence::markDirty()
{
    if (!enabled())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_dirty = true;
    }
    m_wake.notify_all();
}

void StatePersistence::flush()
{
    if (!enabled())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_dirty = false;
    }
    writeNow();
}

void StatePersistence::writerLoop()
{
    std::unique_lock lock(m_mutex);
    std::chrono::steady_clock::duration lastWrite {};
    for (;;) {
        m_wake.wait(lock, [this] { return m_dirty || m_stopping; });
        if (m_stopping)
            return;
        // Gather a burst of changes into one write. A large state takes long to write: the pause grows with it, so
        // that saving never takes more than a small share of the fake's time.
        m_wake.wait_for(lock, std::max<std::chrono::steady_clock::duration>(writeDelay, lastWrite * writeCostFactor),
            [this] { return m_stopping; });
        m_dirty = false;
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        writeNow();
        lastWrite = std::chrono::steady_clock::now() - started;
        lock.lock();
    }
}

void StatePersistence::writeNow()
{
    const std::lock_guard lock(m_writeMutex);
    QJsonObject state;
    for (const Entry& entry : m_entries)
        state.insert(entry.key, entry.saver());
    QSaveFile file(m_directory + QStringLiteral("/state.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(state).toJson(QJsonDocument::Compact)) < 0
        || !file.commit())
        std::cerr << "tarnwick-fake-cloud: cannot save state.json" << std::endl;
}

} // namespace tarnwick::fakecloud
