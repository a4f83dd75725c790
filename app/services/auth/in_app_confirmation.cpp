#include "app/services/auth/in_app_confirmation.h"

namespace tarnwick {

InAppConfirmation::InAppConfirmation(QObject* parent)
    : QObject(parent)
{
}

InAppConfirmation::~InAppConfirmation()
{
    while (!m_waiting.empty())
        resume(m_waiting.begin()->first, false);
}

InAppConfirmation& InAppConfirmation::shared()
{
    static InAppConfirmation* confirmation = new InAppConfirmation();
    return *confirmation;
}

QCoro::Task<bool> InAppConfirmation::ask(QString reason)
{
    // One question at a time: the one still shown is answered no.
    const quint64 previous = m_request;
    const quint64 request = ++m_request;
    m_reason = std::move(reason);
    m_isPresented = true;
    Q_EMIT isPresentedChanged();
    resume(previous, false);
    const bool confirmed = co_await Answer { this, request };
    co_return confirmed;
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
    resume(m_request, confirmed);
}

void InAppConfirmation::resume(quint64 request, bool confirmed)
{
    const auto found = m_waiting.find(request);
    if (found == m_waiting.end())
        return;
    const Waiting waiting = found->second;
    m_waiting.erase(found);
    waiting.answer->confirmed = confirmed;
    waiting.coroutine.resume();
}

} // namespace tarnwick
