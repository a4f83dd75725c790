#include "app/services/keychain/keyring_writes_under_way.h"

#include "app/services/app_logger.h"

namespace tarnwick {

KeyringWritesUnderWay& KeyringWritesUnderWay::shared()
{
    // Never destroyed: a write still running on a keyring thread as the program ends may end after static objects.
    static KeyringWritesUnderWay* instance = new KeyringWritesUnderWay();
    return *instance;
}

KeyringWritesUnderWay::Write::Write(KeyringWritesUnderWay& owner, quint64 id)
    : m_owner(owner)
    , m_id(id)
{
}

void KeyringWritesUnderWay::Write::end()
{
    m_owner.end(m_id);
}

std::shared_ptr<KeyringWritesUnderWay::Write> KeyringWritesUnderWay::begin(const QString& what)
{
    const std::lock_guard lock(m_mutex);
    const quint64 id = m_nextId++;
    m_underWay.emplace(id, what);
    return std::make_shared<Write>(*this, id);
}

void KeyringWritesUnderWay::end(quint64 id)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_underWay.erase(id) == 0)
            return;
    }
    m_ended.notify_all();
}

QStringList KeyringWritesUnderWay::waitUntilEnded(std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_mutex);
    ++m_waiters;
    m_ended.wait_for(lock, bound, [this] { return m_underWay.empty(); });
    --m_waiters;
    QStringList left;
    for (const auto& [id, what] : m_underWay)
        left.append(what);
    return left;
}

void KeyringWritesUnderWay::waitBeforeQuit(std::chrono::milliseconds bound)
{
    const QStringList left = waitUntilEnded(bound);
    if (left.isEmpty())
        return;
    AppLogger::log(
        QStringLiteral("[Keyring] The keyring did not answer within %1 s; quitting before these were saved: ")
                .arg(static_cast<double>(bound.count()) / 1000.0)
            + left.join(QStringLiteral("; ")) + QStringLiteral(". The next launch may ask to sign in again"),
        LogLevel::Warn);
}

bool KeyringWritesUnderWay::isWaiting() const
{
    const std::lock_guard lock(m_mutex);
    return m_waiters > 0;
}

} // namespace tarnwick
