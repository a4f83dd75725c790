#include "app/encryption/growing_encrypted_copy.h"

#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/file_sealer.h"
#include "app/encryption/whole_file_work.h"

#include "core/storage/storage_error.h"

#include <QCoroFuture>
#include <QObject>
#include <QPromise>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tarnwick {

struct GrowingEncryptedCopy::Writer : std::enable_shared_from_this<Writer> {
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
    std::condition_variable room;
    // What was produced and not yet released: pieces that never change once added, from `firstOffset` on.
    std::deque<QByteArray> pieces;
    qint64 firstOffset = 0;
    qint64 written = 0;
    qint64 released = 0;
    qint64 wanted = 0;
    std::exception_ptr failure;
    Waiters waiters;

    void run();
    void append(const char* data, qint64 length);
    // Announces the first `count` bytes and waits until the reader wants more; false once the writer must stop.
    bool publishAndWaitForRoom(qint64 count);
    void fail(std::exception_ptr error);
    void halt();
    void want(qint64 end);
    QByteArray read(qint64 offset, qint64 length) const;
    void drop(qint64 offset);
    // Takes the waiters whose bytes are there (all of them when `all`), to be released outside the lock.
    Waiters takeWaiters(bool all);
    // Takes one waiter out of the line and releases it, unless it was released already.
    void withdraw(const std::shared_ptr<Waiter>& waiter);
    void throwUnlessWritten(qint64 end) const;

    static void wake(const Waiters& ready)
    {
        for (const auto& waiter : ready)
            waiter->reached.finish();
    }
};

void GrowingEncryptedCopy::Writer::run()
{
    const std::uint64_t stopHandler = WholeFileWork::addStopHandler([weak = weak_from_this()] {
        if (const auto writer = weak.lock())
            writer->halt();
    });
    try {
        const bool sealed = FileSealer::seal(
            sealing.source, sealing.length, *sealing.stream, sealing.nonce,
            [this](const char* data, qint64 length) { append(data, length); },
            [this](qint64 count) { return publishAndWaitForRoom(count); });
        if (!sealed)
            halt();
    } catch (...) {
        fail(std::current_exception());
    }
    WholeFileWork::removeStopHandler(stopHandler);
    // The key schedule goes as soon as it is no longer needed.
    sealing.stream.reset();
}

void GrowingEncryptedCopy::Writer::append(const char* data, qint64 length)
{
    QByteArray piece(data, length);
    const std::lock_guard guard(mutex);
    pieces.push_back(std::move(piece));
}

bool GrowingEncryptedCopy::Writer::publishAndWaitForRoom(qint64 count)
{
    {
        const std::lock_guard guard(mutex);
        written = count;
    }
    wake(takeWaiters(false));
    std::unique_lock lock(mutex);
    room.wait(lock, [this] { return stop.load() || written >= size || written < wanted + lookahead; });
    return !stop.load();
}

void GrowingEncryptedCopy::Writer::fail(std::exception_ptr error)
{
    {
        const std::lock_guard guard(mutex);
        failure = std::move(error);
    }
    wake(takeWaiters(true));
}

void GrowingEncryptedCopy::Writer::halt()
{
    {
        const std::lock_guard guard(mutex);
        stop = true;
    }
    room.notify_all();
    wake(takeWaiters(true));
}

void GrowingEncryptedCopy::Writer::want(qint64 end)
{
    {
        const std::lock_guard guard(mutex);
        if (end <= wanted)
            return;
        wanted = end;
    }
    room.notify_all();
}

QByteArray GrowingEncryptedCopy::Writer::read(qint64 offset, qint64 length) const
{
    // The pieces never change: their handles are taken under the lock, their bytes copied outside it.
    std::vector<QByteArray> taken;
    qint64 skip = 0;
    {
        const std::lock_guard guard(mutex);
        if (offset < released)
            throw std::out_of_range("bytes of an encrypted copy that were released");
        length = std::max<qint64>(0, std::min(length, written - offset));
        qint64 start = firstOffset;
        for (const QByteArray& piece : pieces) {
            const qint64 end = start + piece.size();
            if (end > offset && start < offset + length) {
                if (taken.empty())
                    skip = offset - start;
                taken.push_back(piece);
            }
            start = end;
        }
    }
    QByteArray bytes;
    bytes.reserve(length);
    for (const QByteArray& piece : taken) {
        const qint64 count = std::min<qint64>(piece.size() - skip, length - bytes.size());
        bytes.append(piece.constData() + skip, count);
        skip = 0;
    }
    return bytes;
}

void GrowingEncryptedCopy::Writer::drop(qint64 offset)
{
    const std::lock_guard guard(mutex);
    released = std::max(released, std::min(offset, written));
    while (!pieces.empty() && firstOffset + pieces.front().size() <= released) {
        firstOffset += pieces.front().size();
        pieces.pop_front();
    }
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
    // Cancelled, stopped, or the copy is going away.
    throw StorageError::cancelled();
}

GrowingEncryptedCopy::GrowingEncryptedCopy(Sealing sealing)
    : m_size(sealing.length + EncryptedFileFormat::overhead)
    , m_writer(std::make_shared<Writer>(std::move(sealing), m_size))
{
    WholeFileWork::pool().start([writer = m_writer] { writer->run(); });
}

GrowingEncryptedCopy::~GrowingEncryptedCopy()
{
    // The writer may be in the middle of a block: it ends on its own.
    m_writer->halt();
}

qint64 GrowingEncryptedCopy::written() const
{
    const std::lock_guard guard(m_writer->mutex);
    return m_writer->written;
}

qint64 GrowingEncryptedCopy::released() const
{
    const std::lock_guard guard(m_writer->mutex);
    return m_writer->released;
}

QByteArray GrowingEncryptedCopy::read(qint64 offset, qint64 length) const
{
    return m_writer->read(offset, length);
}

void GrowingEncryptedCopy::release(qint64 offset)
{
    m_writer->drop(offset);
}

QCoro::Task<void> GrowingEncryptedCopy::waitUntilWritten(qint64 end, CancellationToken cancellation)
{
    auto waiter = std::make_shared<Writer::Waiter>();
    waiter->end = std::min(end, m_size);
    m_writer->want(waiter->end);
    QFuture<void> reached;
    {
        const std::lock_guard guard(m_writer->mutex);
        if (m_writer->written < waiter->end && !m_writer->failure && !m_writer->stop && !cancellation.isCancelled()) {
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
