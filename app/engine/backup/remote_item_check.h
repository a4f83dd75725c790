#pragma once

#include <QCoroTask>

#include <exception>

namespace tarnwick {

// What a provider's existence check said about one remote item. Only a definite answer makes it gone: the check's
// false, or an error that says "not found". Any other failure (a 429, a 5xx, a dropped connection, a time-out, a
// refused token) says nothing, and the rows that name the item stay.
class RemoteItemCheck {
public:
    enum class State { present, gone, unknown };

    struct Answer {
        State state = State::unknown;
        // Why the state is unknown.
        std::exception_ptr failure;
    };

    RemoteItemCheck() = delete;

    // The answer of the check `validating` (a StorageProvider's or BackupDriver's validate); never throws.
    static QCoro::Task<Answer> answerOf(QCoro::Task<bool> validating);
};

} // namespace tarnwick
