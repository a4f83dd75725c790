#pragma once

#include <QThreadPool>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarnwick {

// Work that runs for a whole file (encrypting a copy) runs on threads of its own pool, never on the shared pool:
// there it would hold a thread for as long as the file takes, and short tasks (chunk reads, keyring look-ups) would
// queue behind it. It ends promptly when the application quits.
class WholeFileWork {
public:
    WholeFileWork() = delete;

    // At most this many whole files are worked on at once; more wait for a thread.
    static constexpr int maximumThreads = 8;

    static QThreadPool& pool();

    // Whether the application is quitting: whole-file work checks it between blocks and ends.
    static bool isStopping();

    // Runs `stop` (on the quitting thread) when the application starts quitting, for work that may be waiting and
    // must be woken to see it. Answers an id for removeStopHandler(); the handler runs at once when stopping already.
    static std::uint64_t addStopHandler(std::function<void()> stop);
    static void removeStopHandler(std::uint64_t id);

    // Tells all whole-file work to stop and waits up to `wait` for it to end; true when it ended.
    static bool stopAll(std::chrono::milliseconds wait);

    // When the application quits (QCoreApplication::aboutToQuit), stops all whole-file work and removes the temporary
    // files this program still has open (OwnedTemporaryFiles::removeOwn()). Call once, with the application object.
    static void stopWhenApplicationQuits();
};

} // namespace tarnwick
