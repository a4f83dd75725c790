/*
 * Maps a provider's existence check onto present, gone or unknown. A returned true or false is
 * taken as it is, and a thrown failure counts as gone only when isRemoteNotFoundError classifies
 * it so.
 */
#include "app/engine/backup/remote_item_check.h"

#include "app/engine/backup/upload_checks.h"

namespace tarnwick {

QCoro::Task<RemoteItemCheck::Answer> RemoteItemCheck::answerOf(QCoro::Task<bool> validating)
{
    try {
        const bool exists = co_await std::move(validating);
        co_return Answer { exists ? State::present : State::gone, nullptr };
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        co_return Answer { isRemoteNotFoundError(failure) ? State::gone : State::unknown, failure };
    }
}

} // namespace tarnwick
