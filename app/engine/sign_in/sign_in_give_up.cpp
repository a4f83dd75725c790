#include "app/engine/sign_in/sign_in_give_up.h"

#include "app/services/app_logger.h"

namespace tarnwick {

SignInGiveUp::SignInGiveUp(std::exception_ptr cancelled, QString logTag)
    : m_state(std::make_shared<State>())
{
    m_state->cancelled = std::move(cancelled);
    m_state->logTag = std::move(logTag);
}

bool SignInGiveUp::giveUp() const
{
    if (!m_state->choice->giveUp())
        return false;
    const std::vector<std::shared_ptr<StepWait>> waiting = m_state->waiting;
    for (const std::shared_ptr<StepWait>& wait : waiting)
        settle(m_state, *wait);
    return true;
}

QCoro::Task<void> SignInGiveUp::keep(
    std::function<QCoro::Task<void>(std::shared_ptr<SignInKeepChoice>)> saving, QString what) const
{
    const std::shared_ptr<State> state = m_state;
    if (state->choice->isGivenUp())
        std::rethrow_exception(state->cancelled);
    auto saved = race<void>(state, saving(state->choice), std::move(what), true);
    co_await std::move(saved);
}

std::shared_ptr<SignInGiveUp::StepWait> SignInGiveUp::startWait(const std::shared_ptr<State>& state)
{
    auto wait = std::make_shared<StepWait>();
    wait->ended = wait->promise.future();
    wait->promise.start();
    state->waiting.push_back(wait);
    return wait;
}

bool SignInGiveUp::settle(const std::shared_ptr<State>& state, StepWait& wait)
{
    if (wait.settled)
        return false;
    wait.settled = true;
    std::erase_if(state->waiting, [&wait](const std::shared_ptr<StepWait>& waiting) { return waiting.get() == &wait; });
    wait.promise.finish();
    return true;
}

void SignInGiveUp::logLateEnd(const State& state, const QString& what)
{
    if (!what.isEmpty())
        AppLogger::log(
            state.logTag + u' ' + what + QStringLiteral(" ended after the sign-in was given up; nothing of it is kept"),
            LogLevel::Info);
}

} // namespace tarnwick
