#pragma once

#include <atomic>

namespace tarnwick {

// Whether a sign-in keeps the tokens it saves or is given up. Decided once, by whichever comes first: the end of the
// save's writes (on the keyring's thread) or the give-up (Cancel, a deadline, on the main thread). Shared by the two;
// thread-safe.
class SignInKeepChoice {
public:
    // Keeps the sign-in unless it was given up first: true when it is kept.
    bool keep() { return decide(State::kept) == State::kept; }
    // Gives the sign-in up unless it was kept first: true when it is given up.
    bool giveUp() { return decide(State::givenUp) == State::givenUp; }
    bool isGivenUp() const { return m_state.load() == State::givenUp; }

private:
    enum class State { open, kept, givenUp };

    State decide(State wanted)
    {
        State current = State::open;
        return m_state.compare_exchange_strong(current, wanted) ? wanted : current;
    }

    std::atomic<State> m_state { State::open };
};

} // namespace tarnwick
