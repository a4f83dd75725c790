#include "app/services/keychain/pending_keyring_items.h"

#include "app/services/app_logger.h"

namespace tarnwick {

PendingKeyringItems::PendingKeyringItems(QString service, KeychainStore* store)
    : m_service(std::move(service))
    , m_store(store)
{
}

KeychainStore& PendingKeyringItems::store() const
{
    return m_store ? *m_store : KeychainStore::shared();
}

void PendingKeyringItems::write(const QString& account, const std::optional<QByteArray>& value)
{
    if (value)
        store().save(m_service, account, *value);
    else
        store().deleteItem(m_service, account);
}

void PendingKeyringItems::hold(const QString& account, const std::optional<QByteArray>& value)
{
    m_held[account] = value;
    m_holdsUnsaved = true;
}

std::optional<KeychainStoreError> PendingKeyringItems::writeHeld()
{
    while (!m_held.empty()) {
        const auto first = m_held.begin();
        try {
            write(first->first, first->second);
        } catch (const KeychainStoreError& refusal) {
            return refusal;
        }
        m_held.erase(first);
        m_holdsUnsaved = !m_held.empty();
    }
    return std::nullopt;
}

std::optional<KeychainStoreError> PendingKeyringItems::save(const QString& account, const QByteArray& value)
{
    const std::lock_guard lock(m_mutex);
    return saveLocked(account, value);
}

std::optional<KeychainStoreError> PendingKeyringItems::saveLocked(const QString& account, const QByteArray& value)
{
    std::optional<KeychainStoreError> refusal = writeHeld();
    if (!refusal) {
        try {
            store().save(m_service, account, value);
            return std::nullopt;
        } catch (const KeychainStoreError& error) {
            refusal = error;
        }
    }
    hold(account, value);
    return refusal;
}

std::optional<KeychainStoreError> PendingKeyringItems::saveAll(const QList<QPair<QString, QByteArray>>& values)
{
    // One lock for the whole set: two sign-ins saving at once never leave a mix of their items.
    const std::lock_guard lock(m_mutex);
    std::optional<KeychainStoreError> firstRefusal;
    for (const auto& [account, value] : values) {
        std::optional<KeychainStoreError> refusal = saveLocked(account, value);
        if (refusal && !firstRefusal)
            firstRefusal = std::move(refusal);
    }
    return firstRefusal;
}

std::optional<KeychainStoreError> PendingKeyringItems::remove(const QString& account)
{
    const std::lock_guard lock(m_mutex);
    std::optional<KeychainStoreError> refusal = writeHeld();
    if (!refusal) {
        try {
            store().deleteItem(m_service, account);
            return std::nullopt;
        } catch (const KeychainStoreError& error) {
            refusal = error;
        }
    }
    hold(account, std::nullopt);
    return refusal;
}

std::vector<PendingKeyringItems::Before> PendingKeyringItems::readBefore(
    const QList<QPair<QString, QByteArray>>& values)
{
    std::vector<Before> before;
    for (const auto& item : values) {
        const QString& account = item.first;
        if (const auto held = m_held.find(account); held != m_held.end())
            before.push_back({ account, held->second, true });
        else
            before.push_back({ account, store().load(m_service, account), false });
    }
    return before;
}

void PendingKeyringItems::putBack(const std::vector<Before>& before)
{
    for (const Before& item : before) {
        if (!item.saved)
            continue;
        // Still held: the keyring never took the save's value, so only what was held changes back. Not held any more:
        // the keyring has it, whether its own write stored it or a later write of what was held did.
        if (m_held.contains(item.account)) {
            if (item.wasHeld)
                m_held[item.account] = item.value;
            else
                m_held.erase(item.account);
            continue;
        }
        try {
            write(item.account, item.value);
        } catch (const KeychainStoreError&) {
            m_held[item.account] = item.value;
        }
    }
    m_holdsUnsaved = !m_held.empty();
}

std::optional<KeychainStoreError> PendingKeyringItems::saveSignIn(
    const QList<QPair<QString, QByteArray>>& values, SignInKeepChoice& choice, bool holdRefused)
{
    // One lock from the first read to the last put-back: no other call sees the items in between.
    const std::lock_guard lock(m_mutex);
    // Given up while it waited in the queue: it has nothing to save and nothing to undo.
    if (choice.isGivenUp())
        return std::nullopt;
    std::vector<Before> before;
    try {
        before = readBefore(values);
    } catch (const KeychainStoreError& unreadable) {
        if (!holdRefused)
            throw;
        if (!choice.keep())
            return std::nullopt;
        for (const auto& [account, value] : values)
            hold(account, value);
        return unreadable;
    }
    // Given up while the keyring was being read (an unlock prompt): there is nothing to undo.
    if (choice.isGivenUp())
        return std::nullopt;
    std::optional<KeychainStoreError> firstRefusal;
    for (qsizetype index = 0; index < values.size(); ++index) {
        const auto& [account, value] = values[index];
        if (holdRefused) {
            std::optional<KeychainStoreError> refusal = saveLocked(account, value);
            before[index].saved = true;
            if (refusal && !firstRefusal)
                firstRefusal = std::move(refusal);
            continue;
        }
        try {
            writeHeld();
            store().save(m_service, account, value);
            before[index].saved = true;
            m_held.erase(account);
        } catch (const KeychainStoreError&) {
            putBack(before);
            throw;
        }
    }
    m_holdsUnsaved = !m_held.empty();
    if (choice.keep())
        return firstRefusal;
    putBack(before);
    return std::nullopt;
}

std::optional<QByteArray> PendingKeyringItems::load(const QString& account)
{
    const std::lock_guard lock(m_mutex);
    writeHeld();
    if (const auto held = m_held.find(account); held != m_held.end())
        return held->second;
    return store().load(m_service, account);
}

bool PendingKeyringItems::saveHeld()
{
    return !saveHeldIfAny();
}

void PendingKeyringItems::saveHeldBeforeQuit(const QString& logTag)
{
    if (const std::optional<KeychainStoreError> refusal = saveHeldIfAny())
        AppLogger::log(logTag + QStringLiteral("Could not save the sign-in to the keyring before quitting (")
                + refusal->reason() + QStringLiteral("); the next launch may ask to sign in again"),
            LogLevel::Warn);
}

std::optional<KeychainStoreError> PendingKeyringItems::saveHeldIfAny()
{
    // A keyring call under way keeps the lock until the keyring answers, an unlock prompt included: with nothing to
    // save, that answer is not waited for.
    if (!m_holdsUnsaved)
        return std::nullopt;
    const std::lock_guard lock(m_mutex);
    return writeHeld();
}

} // namespace tarnwick
