#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tarnwick {

// The give-up of one interactive sign-in (Cancel, a deadline, a newer sign-in), heard at every step from before its
// browser opens to the save of its tokens. A step awaited through it ends at once with the sign-in's cancelled error
// once the sign-in is given up; the step itself runs on without it, and what it did is dropped: an answer is left
// unread, a save is removed again. Once the save of its tokens has ended (keep()) the sign-in has happened and can no
// longer be given up. Copies share one state. Main thread.
class SignInGiveUp {
public:
    // `cancelled` is what a given-up sign-in ends with (an error with AuthProvider::userCancelledErrorCode); `logTag`
    // starts the line that tells a step ended after the give-up.
    SignInGiveUp(std::exception_ptr cancelled, QString logTag);

    // Ends the step under way with the cancelled error, and every later step at its start; false, and nothing
    // changes, once the sign-in's tokens are kept.
    bool giveUp() const;

    // What `work` answers, unless the sign-in is given up first. `what` names the step in the log line written when
    // it ends after the give-up; none is written when it is empty. A step handed in after the give-up ends at once,
    // but it has started: awaiting every step through the give-up keeps the next one from starting.
    template <typename T> QCoro::Task<T> step(QCoro::Task<T> work, QString what = {}) const
    {
        return race<T>(m_state, std::move(work), std::move(what), {}, false);
    }
    // The save of the sign-in's tokens, as step(). When the sign-in is given up before the save has ended, `undo`
    // runs once it has ended without failing, to remove what it saved. A save that ends first keeps the sign-in.
    template <typename T>
    QCoro::Task<T> keep(QCoro::Task<T> saving, QString what, std::function<QCoro::Task<void>()> undo) const
    {
        return race<T>(m_state, std::move(saving), std::move(what), std::move(undo), true);
    }

    bool operator==(const SignInGiveUp& other) const { return m_state == other.m_state; }

private:
    // The wait of the sign-in for one step: ended by the step or by the give-up, whichever comes first.
    struct StepWait {
        QPromise<void> promise;
        QFuture<void> ended;
        bool settled = false;
    };
    struct State {
        std::exception_ptr cancelled;
        QString logTag;
        bool givenUp = false;
        bool kept = false;
        std::shared_ptr<StepWait> waiting;
    };
    template <typename T> struct StepOutcome {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
        std::exception_ptr failure;
    };

    static std::shared_ptr<StepWait> startWait(const std::shared_ptr<State>& state);
    // Ends the sign-in's wait for a step, by the step's end or by the give-up, whichever comes first: false for the
    // second. `keeps`: the step is the save, and the sign-in is kept from here on.
    static bool settle(const std::shared_ptr<State>& state, StepWait& wait, bool keeps);
    // Removes what a save kept after the give-up, and tells of the step's late end.
    static QCoro::Task<void> dropLateEnd(
        std::shared_ptr<State> state, QString what, std::function<QCoro::Task<void>()> undo);

    template <typename T>
    static QCoro::Task<T> race(std::shared_ptr<State> state, QCoro::Task<T> work, QString what,
        std::function<QCoro::Task<void>()> undo, bool keeps);
    template <typename T>
    static QCoro::Task<void> runStep(std::shared_ptr<State> state, std::shared_ptr<StepWait> wait,
        std::shared_ptr<StepOutcome<T>> outcome, QCoro::Task<T> work, QString what,
        std::function<QCoro::Task<void>()> undo, bool keeps);

    std::shared_ptr<State> m_state;
};

template <typename T>
QCoro::Task<T> SignInGiveUp::race(std::shared_ptr<State> state, QCoro::Task<T> work, QString what,
    std::function<QCoro::Task<void>()> undo, bool keeps)
{
    if (state->givenUp)
        std::rethrow_exception(state->cancelled);
    const std::shared_ptr<StepWait> wait = startWait(state);
    const auto outcome = std::make_shared<StepOutcome<T>>();
    // Runs on by itself when the sign-in is given up before it ends.
    auto running = runStep<T>(state, wait, outcome, std::move(work), std::move(what), std::move(undo), keeps);
    Q_UNUSED(running);
    QFuture<void> ended = wait->ended;
    co_await ended;
    if (state->givenUp)
        std::rethrow_exception(state->cancelled);
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome->value);
}

template <typename T>
QCoro::Task<void> SignInGiveUp::runStep(std::shared_ptr<State> state, std::shared_ptr<StepWait> wait,
    std::shared_ptr<StepOutcome<T>> outcome, QCoro::Task<T> work, QString what, std::function<QCoro::Task<void>()> undo,
    bool keeps)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            outcome->value = true;
        } else {
            outcome->value = co_await std::move(work);
        }
    } catch (...) {
        outcome->failure = std::current_exception();
    }
    const bool succeeded = !outcome->failure;
    if (settle(state, *wait, keeps && succeeded))
        co_return;
    auto dropping = dropLateEnd(std::move(state), std::move(what), succeeded ? std::move(undo) : nullptr);
    co_await std::move(dropping);
}

} // namespace tarnwick
