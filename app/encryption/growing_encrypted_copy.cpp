#include "app/encryption/growing_encrypted_copy.h"

#include "app/encryption/aes_gcm_stream.h"
#include "app/encryption/encrypted_file_format.h"
#include "app/encryption/file_sealer.h"

#include "core/storage/storage_error.h"

#include <QCoroFuture>
#include <QFile>
#include <QObject>

#include <algorithm>
#include <unistd.h>

namespace tarnwick {

namespace {

void release(const auto& waiters)
{
    for (const auto& waiter : waiters)
        waiter->reached.finish();
}

} // namespace

GrowingEncryptedCopy::GrowingEncryptedCopy(Sealing sealing)
    : m_path(sealing.output.path())
    , m_size(sealing.length + EncryptedFileFormat::overhead)
    , m_sealing(std::move(sealing))
    , m_writer([this] { write(); })
{
}

GrowingEncryptedCopy::~GrowingEncryptedCopy()
{
    m_stop = true;
    m_writer.join();
    release(takeWaiters(true));
    m_sealing.reset();
    ::unlink(QFile::encodeName(m_path).constData());
}

qint64 GrowingEncryptedCopy::written() const
{
    const std::lock_guard guard(m_mutex);
    return m_written;
}

void GrowingEncryptedCopy::write()
{
    try {
        // The tag is announced only once the copy is closed, so a reader never sees a complete copy that then fails.
        const bool sealed = FileSealer::seal(m_sealing->source, m_sealing->length, *m_sealing->stream, m_sealing->nonce,
            m_sealing->output, [this](qint64 written) {
                if (written < m_size)
                    publish(written);
                return !m_stop.load();
            });
        if (sealed) {
            m_sealing->output.close();
            publish(m_size);
        }
    } catch (...) {
        fail(std::current_exception());
    }
    // The key schedule goes with the stream as soon as it is no longer needed.
    m_sealing->stream.reset();
}

void GrowingEncryptedCopy::publish(qint64 written)
{
    {
        const std::lock_guard guard(m_mutex);
        m_written = written;
    }
    release(takeWaiters(false));
}

void GrowingEncryptedCopy::fail(std::exception_ptr failure)
{
    {
        const std::lock_guard guard(m_mutex);
        m_failure = std::move(failure);
    }
    release(takeWaiters(true));
}

std::vector<std::shared_ptr<GrowingEncryptedCopy::Waiter>> GrowingEncryptedCopy::takeWaiters(bool all)
{
    const std::lock_guard guard(m_mutex);
    std::vector<std::shared_ptr<Waiter>> taken;
    const auto ready = [this, all](const std::shared_ptr<Waiter>& waiter) { return all || waiter->end <= m_written; };
    std::copy_if(m_waiters.begin(), m_waiters.end(), std::back_inserter(taken), ready);
    std::erase_if(m_waiters, ready);
    return taken;
}

void GrowingEncryptedCopy::withdraw(const std::shared_ptr<Waiter>& waiter)
{
    {
        const std::lock_guard guard(m_mutex);
        const auto found = std::find(m_waiters.begin(), m_waiters.end(), waiter);
        if (found == m_waiters.end())
            return;
        m_waiters.erase(found);
    }
    waiter->reached.finish();
}

QCoro::Task<void> GrowingEncryptedCopy::waitUntilWritten(qint64 end, CancellationToken cancellation)
{
    auto waiter = std::make_shared<Waiter>();
    waiter->end = std::min(end, m_size);
    QFuture<void> reached;
    {
        const std::lock_guard guard(m_mutex);
        if (m_written < waiter->end && !m_failure && !cancellation.isCancelled()) {
            waiter->reached.start();
            reached = waiter->reached.future();
            m_waiters.push_back(waiter);
        }
    }
    if (reached.isValid()) {
        // The context lives on this frame, so the handler cannot outlast the wait.
        QObject context;
        cancellation.onCancelled(&context, [this, waiter] { withdraw(waiter); });
        if (cancellation.isCancelled())
            withdraw(waiter);
        co_await reached;
    }
    throwUnlessWritten(waiter->end);
}

void GrowingEncryptedCopy::throwUnlessWritten(qint64 end) const
{
    const std::lock_guard guard(m_mutex);
    if (m_written >= end)
        return;
    if (m_failure)
        std::rethrow_exception(m_failure);
    // Cancelled, or the copy is going away.
    throw StorageError::cancelled();
}

} // namespace tarnwick
