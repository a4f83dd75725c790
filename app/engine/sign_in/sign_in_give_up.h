#pragma once

#include "app/services/keychain/sign_in_keep_choice.h"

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
#include <vector>

namespace tarnwick {

// The give-up of one interactive sign-in (Cancel, a deadline, a newer sign-in), heard at every step from before its
// browser opens to the save of its tokens. A step awaited through it ends at once with the sign-in's cancelled error
// once the sign-in is given up; the step itself runs on without it, and what it did is dropped: an answer is left
// unread, a save puts back what the keyring held before it. Once the save of its tokens has written them (keep())
// the sign-in has happened and can no longer be given up. Copies share one state. Main thread.
class SignInGiveUp {
public:
    // `cancelled` is what a given-up sign-in ends with (an error with AuthProvider::userCancelledErrorCode); `logTag`
    // starts the line that tells a step ended after the give-up.
    SignInGiveUp(std::exception_ptr cancelled, QString logTag);

    // Ends the steps under way with the cancelled error, and every later step at its start; false, and nothing
    // changes, once the sign-in's tokens are kept.
    bool giveUp() const;

    // What `work` answers, unless the sign-in is given up first. `what` names the step in the log line written when
    // it ends after the give-up; none is written when it is empty. A step handed in after the give-up ends at once,
    // but it has started: awaiting every step through the give-up keeps the next one from starting.
    template <typename T> QCoro::Task<T> step(QCoro::Task<T> work, QString what = {}) const
    {
        return race<T>(m_state, std::move(work), std::move(what), false);
    }
    // The save of the sign-in's tokens, as step(). `saving` is handed the choice between keeping the sign-in and
    // giving it up, and makes it where it writes the keyring, before the next keyring call runs (see
    // PendingKeyringItems::saveSignIn): kept there, the give-up comes too late; given up first, the save puts back
    // what the items held before it. A save that ends without failing and without choosing keeps the sign-in. Not
    // started at all once the sign-in is given up.
    QCoro::Task<void> keep(
        std::function<QCoro::Task<void>(std::shared_ptr<SignInKeepChoice>)> saving, QString what) const;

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
        // Given up only by giveUp(), on the main thread; kept by the save, on its keyring thread.
        std::shared_ptr<SignInKeepChoice> choice = std::make_shared<SignInKeepChoice>();
        // Every step whose wait has not ended: steps may overlap (the sign-in's wait for its answer and the save of
        // the tokens that answer brings), and the give-up ends each of them.
        std::vector<std::shared_ptr<StepWait>> waiting;
    };
    template <typename T> struct StepOutcome {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
        std::exception_ptr failure;
    };

    static std::shared_ptr<StepWait> startWait(const std::shared_ptr<State>& state);
    // Ends the sign-in's wait for a step, by the step's end or by the give-up, whichever comes first: false for the
    // second.
    static bool settle(const std::shared_ptr<State>& state, StepWait& wait);
    // Tells of a step's end after the give-up.
    static void logLateEnd(const State& state, const QString& what);

    template <typename T>
    static QCoro::Task<T> race(std::shared_ptr<State> state, QCoro::Task<T> work, QString what, bool keeps);
    template <typename T>
    static QCoro::Task<void> runStep(std::shared_ptr<State> state, std::shared_ptr<StepWait> wait,
        std::shared_ptr<StepOutcome<T>> outcome, QCoro::Task<T> work, QString what, bool keeps);

    std::shared_ptr<State> m_state;
};

template <typename T>
QCoro::Task<T> SignInGiveUp::race(std::shared_ptr<State> state, QCoro::Task<T> work, QString what, bool keeps)
{
    if (state->choice->isGivenUp())
        std::rethrow_exception(state->cancelled);
    const std::shared_ptr<StepWait> wait = startWait(state);
    const auto outcome = std::make_shared<StepOutcome<T>>();
    // Runs on by itself when the sign-in is given up before it ends.
    auto running = runStep<T>(state, wait, outcome, std::move(work), std::move(what), keeps);
    Q_UNUSED(running);
    QFuture<void> ended = wait->ended;
    co_await ended;
    if (state->choice->isGivenUp())
        std::rethrow_exception(state->cancelled);
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    if constexpr (!std::is_void_v<T>)
        co_return std::move(*outcome->value);
}

template <typename T>
QCoro::Task<void> SignInGiveUp::runStep(std::shared_ptr<State> state, std::shared_ptr<StepWait> wait,
    std::shared_ptr<StepOutcome<T>> outcome, QCoro::Task<T> work, QString what, bool keeps)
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
    // A save that wrote nothing to choose over has kept the sign-in all the same.
    if (keeps && !outcome->failure)
        state->choice->keep();
    if (!settle(state, *wait))
        logLateEnd(*state, what);
}

} // namespace tarnwick
