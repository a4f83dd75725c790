#pragma once

#include "app/mapping/database_connection.h"
#include "app/mapping/run_async.h"
#include "core/serial_queue.h"

#include <QCoroTask>
#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace tarnwick {

// The SQLite record layer's database: on a file, one writer connection in write-ahead-log mode plus reader
// connections that read beside it; in memory, one connection for both. Errors leave as DatabaseError.
class DatabasePool : public QObject {
    Q_OBJECT
public:
    static constexpr int maximumReaderCount = 4;

    // Opens (creating when needed) the database file; throws DatabaseError.
    static std::unique_ptr<DatabasePool> openFile(const QString& path);
    static std::unique_ptr<DatabasePool> openInMemory();
    ~DatabasePool() override;

    bool isInMemory() const { return m_inMemory; }
    const QString& path() const { return m_path; }

    // Runs `fn` with a reader connection (the one connection in memory) and blocks until it returns.
    template <typename F> std::invoke_result_t<F, DatabaseConnection&> read(F&& fn)
    {
        return withResult<std::invoke_result_t<F, DatabaseConnection&>>(
            [this](const std::function<void(DatabaseConnection&)>& body) { readWith(body); }, std::forward<F>(fn));
    }

    // Runs `fn` inside one write transaction: committed when `fn` returns, rolled back when it throws.
    template <typename F> std::invoke_result_t<F, DatabaseConnection&> write(F&& fn)
    {
        return withResult<std::invoke_result_t<F, DatabaseConnection&>>(
            [this](const std::function<void(DatabaseConnection&)>& body) { writeWith(body); }, std::forward<F>(fn));
    }

    // The same write on the writer's own queue; the calling coroutine is suspended meanwhile.
    template <typename F> QCoro::Task<std::invoke_result_t<F, DatabaseConnection&>> writeAsync(F fn)
    {
        return runAsync(m_writeQueue, [this, fn = std::move(fn)]() mutable { return write(fn); });
    }

    // Queues a write transaction and returns at once; its failure is logged, never thrown.
    void writeInBackground(std::function<void(DatabaseConnection&)> fn);

    // Queues work on the writer's queue (where background writes run, in order) and returns at once.
    void runInBackground(std::function<void()> work) { m_writeQueue.async(std::move(work)); }

    // Runs `fn` on the writer connection outside any transaction; the migrator opens its own.
    void withWriter(const std::function<void(DatabaseConnection&)>& fn);

    // Blocks until the queued background writes have run.
    void waitForBackgroundWrites();

    // Closes every connection; later calls fail with DatabaseError.
    void close();

    // Called before each statement of the writer connection; a test throws from it to fail that statement.
    void setStatementHookForTesting(std::function<void()> hook);

Q_SIGNALS:
    // A write transaction committed and changed rows. Emitted on the writing thread.
    void changesCommitted();

private:
    DatabasePool(QString path, bool inMemory);

    template <typename Result, typename Runner, typename F> static Result withResult(Runner&& runner, F&& fn)
    {
        if constexpr (std::is_void_v<Result>) {
            runner([&fn](DatabaseConnection& connection) { fn(connection); });
        } else {
            std::optional<Result> result;
            runner([&fn, &result](DatabaseConnection& connection) { result.emplace(fn(connection)); });
            return std::move(*result);
        }
    }

    void readWith(const std::function<void(DatabaseConnection&)>& fn);
    void writeWith(const std::function<void(DatabaseConnection&)>& fn);
    std::unique_ptr<DatabaseConnection> takeReader();
    void returnReader(std::unique_ptr<DatabaseConnection> reader);

    QString m_path;
    bool m_inMemory;

    std::mutex m_writerMutex;
    std::unique_ptr<DatabaseConnection> m_writer;
    std::function<void()> m_statementHook;

    std::mutex m_readersMutex;
    std::condition_variable m_readerReturned;
    std::vector<std::unique_ptr<DatabaseConnection>> m_idleReaders;
    int m_openReaders = 0;
    bool m_closed = false;

    SerialQueue m_writeQueue;
};

} // namespace tarnwick
