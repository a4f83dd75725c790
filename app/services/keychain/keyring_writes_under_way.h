#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace tarnwick {

// The writes of sign-in items to the keyring that are queued or under way, each counted from the moment it is queued
// until it has run. The end of the program waits for them: a renewal whose save is lost there may have spent the only
// refresh token that works, and a given-up sign-in's save puts back what it replaced only as it ends. Thread-safe.
class KeyringWritesUnderWay {
public:
    // The longest the end of the program waits for them, all providers together: past it, an unlock prompt left open
    // holds the quit no longer.
    static constexpr std::chrono::milliseconds quitBound { 10000 };

    KeyringWritesUnderWay() = default;
    KeyringWritesUnderWay(const KeyringWritesUnderWay&) = delete;
    KeyringWritesUnderWay& operator=(const KeyringWritesUnderWay&) = delete;

    static KeyringWritesUnderWay& shared();

    // One counted write. It ends with end() or with the object, whichever comes first.
    class Write {
    public:
        Write(KeyringWritesUnderWay& owner, quint64 id);
        ~Write() { end(); }
        Write(const Write&) = delete;
        Write& operator=(const Write&) = delete;
        void end();

    private:
        KeyringWritesUnderWay& m_owner;
        const quint64 m_id;
    };

    // Counts a write of `what` (the items' names, never their values) from now on.
    std::shared_ptr<Write> begin(const QString& what);
    // Waits until every counted write has ended, or until `bound` has passed: answers what has not ended, in the
    // order it was counted.
    QStringList waitUntilEnded(std::chrono::milliseconds bound);
    // waitUntilEnded() as the program ends: what has not ended by then is logged, and the program ends without it.
    void waitBeforeQuit(std::chrono::milliseconds bound = quitBound);
    // Whether a call is waiting in waitUntilEnded().
    bool isWaiting() const;

private:
    void end(quint64 id);

    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::map<quint64, QString> m_underWay;
    quint64 m_nextId = 0;
    int m_waiters = 0;
};

// `write` counted as a write of `what` from now until it has run: the form to queue on a keyring thread.
template <typename F> auto countedKeyringWrite(const QString& what, F write)
{
    return [counted = KeyringWritesUnderWay::shared().begin(what), write = std::move(write)]() mutable {
        struct EndWhenRun {
            KeyringWritesUnderWay::Write& write;
            ~EndWhenRun() { write.end(); }
        } ending { *counted };
        return write();
    };
}

} // namespace tarnwick
