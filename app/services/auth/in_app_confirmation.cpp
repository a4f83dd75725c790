#include "app/services/auth/in_app_confirmation.h"

#include <QCoroSignal>

#include <tuple>

namespace tarnwick {

InAppConfirmation::InAppConfirmation(QObject* parent)
    : QObject(parent)
{
}

InAppConfirmation& InAppConfirmation::shared()
{
    static InAppConfirmation* confirmation = new InAppConfirmation();
    return *confirmation;
}

QCoro::Task<bool> InAppConfirmation::ask(QString reason)
{
    if (m_isPresented)
        Q_EMIT answered(m_request, false);
    const quint64 request = ++m_request;
    m_reason = std::move(reason);
    m_isPresented = true;
    Q_EMIT isPresentedChanged();
    for (;;) {
        const std::tuple<quint64, bool> reply = co_await qCoro(this, &InAppConfirmation::answered);
        if (std::get<0>(reply) == request)
            co_return std::get<1>(reply);
    }
}

void InAppConfirmation::confirm()
{
    answer(true);
}

void InAppConfirmation::cancel()
{
    answer(false);
}

void InAppConfirmation::answer(bool confirmed)
{
    if (!m_isPresented)
        return;
    m_isPresented = false;
    Q_EMIT isPresentedChanged();
    Q_EMIT answered(m_request, confirmed);
}

} // namespace tarnwick
