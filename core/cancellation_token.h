#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

namespace tarnwick {

class CancellationState : public QObject {
    Q_OBJECT
public:
    std::atomic<bool> cancelled { false };

Q_SIGNALS:
    void cancelRequested();
};

// A cancellation flag handed down to asynchronous work: coroutines cannot be cancelled from outside, so long waits
// check it and end early. Copies share one flag.
class CancellationToken {
public:
    CancellationToken();

    void cancel() const;
    bool isCancelled() const { return m_state->cancelled.load(); }
    // Throws StorageError::cancelled() once cancelled: for work to ask between its steps.
    void throwIfCancelled() const;

    // Calls `handler` on `context`'s thread once cancel() is called; ends when `context` is destroyed. An exception
    // from `handler` is logged and never reaches the caller of cancel().
    QMetaObject::Connection onCancelled(QObject* context, std::function<void()> handler) const;

private:
    std::shared_ptr<CancellationState> m_state;
};

} // namespace tarnwick
