#include "app/engine/sign_in/sign_in_give_up.h"

#include "app/services/app_logger.h"
#include "core/error.h"

namespace tarnwick {

SignInGiveUp::SignInGiveUp(std::exception_ptr cancelled, QString logTag)
    : m_state(std::make_shared<State>())
{
    m_state->cancelled = std::move(cancelled);
    m_state->logTag = std::move(logTag);
}

bool SignInGiveUp::giveUp() const
{
    if (m_state->kept)
        return false;
    m_state->givenUp = true;
    if (const std::shared_ptr<StepWait> waiting = m_state->waiting)
        settle(m_state, *waiting, false);
    return true;
}

std::shared_ptr<SignInGiveUp::StepWait> SignInGiveUp::startWait(const std::shared_ptr<State>& state)
{
    auto wait = std::make_shared<StepWait>();
    wait->ended = wait->promise.future();
    wait->promise.start();
    state->waiting = wait;
    return wait;
}

bool SignInGiveUp::settle(const std::shared_ptr<State>& state, StepWait& wait, bool keeps)
{
    if (wait.settled)
        return false;
    wait.settled = true;
    // Kept from here on: a give-up that arrives before the sign-in reads the save's end comes too late.
    if (keeps)
        state->kept = true;
    if (state->waiting.get() == &wait)
        state->waiting.reset();
    wait.promise.finish();
    return true;
}

QCoro::Task<void> SignInGiveUp::dropLateEnd(
    std::shared_ptr<State> state, QString what, std::function<QCoro::Task<void>()> undo)
{
    QString outcome = QStringLiteral("nothing of it is kept");
    LogLevel level = LogLevel::Info;
    if (undo) {
        try {
            auto undoing = undo();
            co_await std::move(undoing);
            outcome = QStringLiteral("what it saved is removed");
        } catch (...) {
            outcome = QStringLiteral("what it saved could not be removed: ") + describeCurrentException();
            level = LogLevel::Warn;
        }
    }
    if (!what.isEmpty())
        AppLogger::log(
            state->logTag + u' ' + what + QStringLiteral(" ended after the sign-in was given up; ") + outcome, level);
}

} // namespace tarnwick
