#include "app/encryption/growing_encrypted_copy.h"

#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/file_sealer.h"

#include "core/storage/storage_error.h"

#include <QCoroFuture>
#include <QFile>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace tarnwick {

struct GrowingEncryptedCopy::Writer {
    struct Waiter {
        qint64 end = 0;
        QPromise<void> reached;
    };
    using Waiters = std::vector<std::shared_ptr<Waiter>>;

    Writer(Sealing value, qint64 total)
        : sealing(std::move(value))
        , size(total)
    {
    }

    // The writer's alone.
    Sealing sealing;
    const qint64 size;
    std::atomic<bool> stop { false };

    mutable std::mutex mutex;
    qint64 written = 0;
    std::exception_ptr failure;
    Waiters waiters;

    void run();
    void publish(qint64 count);
    void fail(std::exception_ptr error);
    // Takes the waiters whose bytes are there (all of them when `all`), to be released outside the lock.
    Waiters takeWaiters(bool all);
    // Takes one waiter out of the line and releases it, unless it was released already.
    void withdraw(const std::shared_ptr<Waiter>& waiter);
    void throwUnlessWritten(qint64 end) const;

    static void release(const Waiters& released)
    {
        for (const auto& waiter : released)
            waiter->reached.finish();
    }
};

void GrowingEncryptedCopy::Writer::run()
{
    try {
        // The tag is announced only once the copy is closed, so a reader never sees a complete copy that then fails.
        const bool sealed = FileSealer::seal(
            sealing.source, sealing.length, *sealing.stream, sealing.nonce, sealing.output, [this](qint64 count) {
                if (count < size)
                    publish(count);
                return !stop.load();
            });
        if (sealed) {
            sealing.output.close();
            publish(size);
        }
    } catch (...) {
        fail(std::current_exception());
    }
    // The key schedule goes as soon as it is no longer needed.
    sealing.stream.reset();
}

void GrowingEncryptedCopy::Writer::publish(qint64 count)
{
    {
        const std::lock_guard guard(mutex);
        written = count;
    }
    release(takeWaiters(false));
}

void GrowingEncryptedCopy::Writer::fail(std::exception_ptr error)
{
    {
        const std::lock_guard guard(mutex);
        failure = std::move(error);
    }
    release(takeWaiters(true));
}

GrowingEncryptedCopy::Writer::Waiters GrowingEncryptedCopy::Writer::takeWaiters(bool all)
{
    const std::lock_guard guard(mutex);
    Waiters taken;
    const auto ready = [this, all](const std::shared_ptr<Waiter>& waiter) { return all || waiter->end <= written; };
    std::copy_if(waiters.begin(), waiters.end(), std::back_inserter(taken), ready);
    std::erase_if(waiters, ready);
    return taken;
}

void GrowingEncryptedCopy::Writer::withdraw(const std::shared_ptr<Waiter>& waiter)
{
    {
        const std::lock_guard guard(mutex);
        const auto found = std::find(waiters.begin(), waiters.end(), waiter);
        if (found == waiters.end())
            return;
        waiters.erase(found);
    }
    waiter->reached.finish();
}

void GrowingEncryptedCopy::Writer::throwUnlessWritten(qint64 end) const
{
    const std::lock_guard guard(mutex);
    if (written >= end)
        return;
    if (failure)
        std::rethrow_exception(failure);
    // Cancelled, or the copy is going away.
    throw StorageError::cancelled();
}

GrowingEncryptedCopy::GrowingEncryptedCopy(Sealing sealing)
    : m_path(sealing.output.path())
    , m_size(sealing.length + EncryptedFileFormat::overhead)
    , m_writer(std::make_shared<Writer>(std::move(sealing), m_size))
{
    QThreadPool::globalInstance()->start([writer = m_writer] { writer->run(); });
}

GrowingEncryptedCopy::~GrowingEncryptedCopy()
{
    m_writer->stop = true;
    Writer::release(m_writer->takeWaiters(true));
    // The writer may be in the middle of a block: it ends on its own, writing into a file that no longer has a name.
    ::unlink(QFile::encodeName(m_path).constData());
}

qint64 GrowingEncryptedCopy::written() const
{
    const std::lock_guard guard(m_writer->mutex);
    return m_writer->written;
}

QCoro::Task<void> GrowingEncryptedCopy::waitUntilWritten(qint64 end, CancellationToken cancellation)
{
    auto waiter = std::make_shared<Writer::Waiter>();
    waiter->end = std::min(end, m_size);
    QFuture<void> reached;
    {
        const std::lock_guard guard(m_writer->mutex);
        if (m_writer->written < waiter->end && !m_writer->failure && !cancellation.isCancelled()) {
            waiter->reached.start();
            reached = waiter->reached.future();
            m_writer->waiters.push_back(waiter);
        }
    }
    if (reached.isValid()) {
        // The context lives on this frame, so the handler cannot outlast the wait.
        QObject context;
        cancellation.onCancelled(&context, [writer = m_writer, waiter] { writer->withdraw(waiter); });
        if (cancellation.isCancelled())
            m_writer->withdraw(waiter);
        co_await reached;
    }
    m_writer->throwUnlessWritten(waiter->end);
}

} // namespace tarnwick
