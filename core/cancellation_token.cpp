#include "core/cancellation_token.h"

#include "core/exception_barrier.h"
#include "core/storage/storage_error.h"

namespace tarnwick {

CancellationToken::CancellationToken()
    : m_state(std::make_shared<CancellationState>())
{
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw StorageError::cancelled();
}

void CancellationToken::cancel() const
{
    if (!m_state->cancelled.exchange(true))
        Q_EMIT m_state->cancelRequested();
}

QMetaObject::Connection CancellationToken::onCancelled(QObject* context, std::function<void()> handler) const
{
    return QObject::connect(
        m_state.get(), &CancellationState::cancelRequested, context, [handler = std::move(handler)] {
            ExceptionBarrier::run(u"[CancellationToken]", u"Cancellation handler", handler);
        });
}

} // namespace tarnwick
