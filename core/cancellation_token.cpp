#include "core/cancellation_token.h"

#include "core/exception_barrier.h"

namespace tarnwick {

CancellationToken::CancellationToken()
    : m_state(std::make_shared<CancellationState>())
{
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
