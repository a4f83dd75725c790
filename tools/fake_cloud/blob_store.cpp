#include "tools/fake_cloud/blob_store.h"

#include "tools/fake_cloud/ids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <stdexcept>

namespace tarnwick::fakecloud {

BlobStore::BlobStore(QString directory)
    : m_directory(std::move(directory))
{
    if (onDisk() && !QDir().mkpath(m_directory))
        throw std::runtime_error("cannot create the blob folder " + m_directory.toStdString());
}

QString BlobStore::pathOf(const QString& id) const
{
    return m_directory + u'/' + id;
}

QString BlobStore::put(const QByteArray& bytes)
{
    if (!onDisk())
        return adoptBuffer(std::make_shared<const QByteArray>(bytes));
    const QString id = randomId(24);
    QFile file(pathOf(id));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a blob");
    return id;
}

QString BlobStore::adoptFile(const QString& path)
{
    const QString id = randomId(24);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(pathOf(id)).constData()) != 0)
        throw std::runtime_error("cannot move an upload into the blob folder");
    return id;
}

QString BlobStore::adoptBuffer(std::shared_ptr<const QByteArray> bytes)
{
    const QString id = randomId(24);
    const std::lock_guard lock(m_mutex);
    m_memory[id] = std::move(bytes);
    return id;
}

QString BlobStore::duplicate(const QString& id)
{
    const QString copy = randomId(24);
    if (onDisk()) {
        if (::link(QFile::encodeName(pathOf(id)).constData(), QFile::encodeName(pathOf(copy)).constData()) != 0)
            throw std::runtime_error("cannot link a blob");
        return copy;
    }
    const std::lock_guard lock(m_mutex);
    const auto it = m_memory.find(id);
    if (it == m_memory.end())
        throw std::runtime_error("no such blob");
    m_memory[copy] = it->second;
    return copy;
}

void BlobStore::remove(const QString& id)
{
    if (id.isEmpty())
        return;
    if (onDisk()) {
        QFile::remove(pathOf(id));
        return;
    }
    const std::lock_guard lock(m_mutex);
    m_memory.erase(id);
}

std::optional<BlobStore::Content> BlobStore::open(const QString& id) const
{
    if (onDisk()) {
        const QFileInfo info(pathOf(id));
        if (!info.exists())
            return std::nullopt;
        return Content { nullptr, info.filePath(), info.size() };
    }
    const std::lock_guard lock(m_mutex);
    const auto it = m_memory.find(id);
    if (it == m_memory.end())
        return std::nullopt;
    return Content { it->second, {}, it->second->size() };
}

QByteArray BlobStore::readAll(const QString& id) const
{
    const std::optional<Content> content = open(id);
    if (!content)
        return {};
    if (content->memory)
        return *content->memory;
    QFile file(content->path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void BlobStore::clear()
{
    if (onDisk()) {
        QDir directory(m_directory);
        for (const QString& name : directory.entryList(QDir::Files))
            directory.remove(name);
        return;
    }
    const std::lock_guard lock(m_mutex);
    m_memory.clear();
}

} // namespace tarnwick::fakecloud
