#include "app/mapping/database_pool.h"

#include "app/mapping/database_error.h"
#include "app/services/app_exception_barrier.h"

#include <SQLiteCpp/Exception.h>

namespace tarnwick {

DatabasePool::DatabasePool(QString path, bool inMemory)
    : m_path(std::move(path))
    , m_inMemory(inMemory)
    , m_writeQueue(QStringLiteral("com.quorvane.Tarnwick.FileMappingDatabase.write"))
{
}

DatabasePool::~DatabasePool()
{
    m_writeQueue.waitUntilIdle();
    close();
}

std::unique_ptr<DatabasePool> DatabasePool::openFile(const QString& path)
{
    std::unique_ptr<DatabasePool> pool(new DatabasePool(path, false));
    try {
        pool->m_writer = std::make_unique<DatabaseConnection>(path, DatabaseConnection::Mode::ReadWrite);
        // WAL lets readers run beside the writer; NORMAL keeps every commit atomic and consistent after a crash
        // and gives up only the last commits on power loss.
        pool->m_writer->execute(QStringLiteral("PRAGMA journal_mode = WAL"));
        pool->m_writer->execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
    } catch (...) {
        DatabaseError::rethrowCurrent();
    }
    return pool;
}

std::unique_ptr<DatabasePool> DatabasePool::openInMemory()
{
    std::unique_ptr<DatabasePool> pool(new DatabasePool(QString(), true));
    try {
        pool->m_writer = std::make_unique<DatabaseConnection>(QString(), DatabaseConnection::Mode::Memory);
    } catch (...) {
        DatabaseError::rethrowCurrent();
    }
    return pool;
}

void DatabasePool::readWith(const std::function<void(DatabaseConnection&)>& fn)
{
    if (m_inMemory) {
        std::lock_guard lock(m_writerMutex);
        if (!m_writer)
            throw DatabaseError(DatabaseError::Closed, QStringLiteral("The database is closed."));
        try {
            fn(*m_writer);
            m_writer->resetStatements();
        } catch (...) {
            m_writer->resetStatements();
            DatabaseError::rethrowCurrent();
        }
        return;
    }
    std::unique_ptr<DatabaseConnection> reader = takeReader();
    try {
        fn(*reader);
        reader->resetStatements();
    } catch (...) {
        reader->resetStatements();
        returnReader(std::move(reader));
        DatabaseError::rethrowCurrent();
    }
    returnReader(std::move(reader));
}

std::unique_ptr<DatabaseConnection> DatabasePool::takeReader()
{
    std::unique_lock lock(m_readersMutex);
    m_readerReturned.wait(
        lock, [this] { return m_closed || !m_idleReaders.empty() || m_openReaders < maximumReaderCount; });
    if (m_closed)
        throw DatabaseError(DatabaseError::Closed, QStringLiteral("The database is closed."));
    if (!m_idleReaders.empty()) {
        std::unique_ptr<DatabaseConnection> reader = std::move(m_idleReaders.back());
        m_idleReaders.pop_back();
        return reader;
    }
    ++m_openReaders;
    lock.unlock();
    try {
        return std::make_unique<DatabaseConnection>(m_path, DatabaseConnection::Mode::ReadOnly);
    } catch (...) {
        lock.lock();
        --m_openReaders;
        m_readerReturned.notify_one();
        DatabaseError::rethrowCurrent();
    }
}

void DatabasePool::returnReader(std::unique_ptr<DatabaseConnection> reader)
{
    std::lock_guard lock(m_readersMutex);
    if (m_closed) {
        --m_openReaders;
        reader.reset();
    } else {
        m_idleReaders.push_back(std::move(reader));
    }
    m_readerReturned.notify_one();
}

void DatabasePool::writeWith(const std::function<void(DatabaseConnection&)>& fn)
{
    bool changed = false;
    {
        std::lock_guard lock(m_writerMutex);
        if (!m_writer)
            throw DatabaseError(DatabaseError::Closed, QStringLiteral("The database is closed."));
        DatabaseConnection& writer = *m_writer;
        const qint64 changesBefore = writer.totalChanges();
        try {
            writer.begin();
            fn(writer);
            writer.resetStatements();
            writer.commit();
            writer.resetStatements();
        } catch (...) {
            writer.rollback();
            DatabaseError::rethrowCurrent();
        }
        changed = writer.totalChanges() != changesBefore;
    }
    if (changed)
        Q_EMIT changesCommitted();
}

void DatabasePool::withWriter(const std::function<void(DatabaseConnection&)>& fn)
{
    std::lock_guard lock(m_writerMutex);
    if (!m_writer)
        throw DatabaseError(DatabaseError::Closed, QStringLiteral("The database is closed."));
    try {
        fn(*m_writer);
        m_writer->resetStatements();
    } catch (...) {
        m_writer->rollback();
        DatabaseError::rethrowCurrent();
    }
}

void DatabasePool::writeInBackground(std::function<void(DatabaseConnection&)> fn)
{
    m_writeQueue.async([this, fn = std::move(fn)] {
        AppExceptionBarrier::run(u"[FileMappingDatabase]", u"Background write", [this, &fn] { write(fn); });
    });
}

void DatabasePool::waitForBackgroundWrites()
{
    m_writeQueue.waitUntilIdle();
}

void DatabasePool::close()
{
    {
        std::lock_guard lock(m_writerMutex);
        m_writer.reset();
    }
    std::lock_guard lock(m_readersMutex);
    m_closed = true;
    m_openReaders -= int(m_idleReaders.size());
    m_idleReaders.clear();
    m_readerReturned.notify_all();
}

void DatabasePool::setStatementHookForTesting(std::function<void()> hook)
{
    std::lock_guard lock(m_writerMutex);
    m_statementHook = std::move(hook);
    if (m_writer)
        m_writer->setStatementHook(m_statementHook);
}

} // namespace tarnwick
