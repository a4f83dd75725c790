#include "tools/fake_cloud/account_store.h"

#include "tools/fake_cloud/clock.h"
#include "tools/fake_cloud/ids.h"

#include <QJsonArray>

namespace tarnwick::fakecloud {

namespace {

constexpr qint64 codeLifetimeMs = 10 * 60 * 1000;

QJsonObject grantToJson(const AccountStore::Grant& grant)
{
    return { { QStringLiteral("accountId"), grant.accountId }, { QStringLiteral("clientId"), grant.clientId },
        { QStringLiteral("scopes"), QJsonArray::fromStringList(grant.scopes) },
        { QStringLiteral("expiresAtMs"), grant.expiresAtMs } };
}

AccountStore::Grant grantFromJson(const QJsonObject& json)
{
    AccountStore::Grant grant;
    grant.accountId = json.value(QStringLiteral("accountId")).toString();
    grant.clientId = json.value(QStringLiteral("clientId")).toString();
    for (const QJsonValue& scope : json.value(QStringLiteral("scopes")).toArray())
        grant.scopes.append(scope.toString());
    grant.expiresAtMs = json.value(QStringLiteral("expiresAtMs")).toInteger();
    return grant;
}

QString numericId()
{
    // Subject ids of the providers are long decimal numbers; the leading 1 keeps the width fixed.
    const QString hex = randomHex(8);
    return QStringLiteral("1")
        + QString::number(hex.toULongLong(nullptr, 16) % 100000000000000000ULL).rightJustified(17, u'0');
}

} // namespace

QJsonObject AccountStore::toJson(const Account& account)
{
    return { { QStringLiteral("id"), account.id }, { QStringLiteral("email"), account.email },
        { QStringLiteral("name"), account.name }, { QStringLiteral("quotaBytes"), account.quotaBytes } };
}

std::optional<AccountStore::Account> AccountStore::createAccount(
    const QString& email, const QString& name, const QString& id)
{
    const std::lock_guard lock(m_mutex);
    for (const auto& [existingId, existing] : m_accounts) {
        if (existing.email.compare(email, Qt::CaseInsensitive) == 0 || existingId == id)
            return std::nullopt;
    }
    Account account { id.isEmpty() ? numericId() : id, email, name, 0 };
    m_accounts.emplace(account.id, account);
    return account;
}

std::optional<AccountStore::Account> AccountStore::account(const QString& idOrEmail) const
{
    const std::lock_guard lock(m_mutex);
    if (const auto it = m_accounts.find(idOrEmail); it != m_accounts.end())
        return it->second;
    for (const auto& [id, account] : m_accounts) {
        if (account.email.compare(idOrEmail, Qt::CaseInsensitive) == 0)
            return account;
    }
    return std::nullopt;
}

QList<AccountStore::Account> AccountStore::accounts() const
{
    const std::lock_guard lock(m_mutex);
    QList<Account> list;
    for (const auto& [id, account] : m_accounts)
        list.append(account);
    return list;
}

bool AccountStore::setQuota(const QString& accountId, qint64 bytes)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_accounts.find(accountId);
    if (it == m_accounts.end())
        return false;
    it->second.quotaBytes = bytes;
    return true;
}

AccountStore::Tokens AccountStore::issue(const QString& accountId, const QString& clientId, const QStringList& scopes,
    qint64 lifetimeSeconds, bool withRefreshToken)
{
    const std::lock_guard lock(m_mutex);
    Tokens tokens;
    tokens.accessToken = QStringLiteral("fake-at.") + randomId(48);
    tokens.expiresIn = lifetimeSeconds;
    tokens.scopes = scopes;
    m_accessTokens[tokens.accessToken] = { accountId, clientId, scopes, nowMs() + lifetimeSeconds * 1000 };
    if (withRefreshToken) {
        tokens.refreshToken = QStringLiteral("fake-rt.") + randomId(48);
        m_refreshTokens[tokens.refreshToken] = { accountId, clientId, scopes, 0 };
    }
    return tokens;
}

std::optional<AccountStore::Tokens> AccountStore::refresh(
    const QString& refreshToken, const QString& clientId, qint64 lifetimeSeconds)
{
    Grant grant;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_refreshTokens.find(refreshToken);
        if (it == m_refreshTokens.end() || it->second.clientId != clientId)
            return std::nullopt;
        grant = it->second;
    }
    Tokens tokens = issue(grant.accountId, grant.clientId, grant.scopes, lifetimeSeconds, false);
    return tokens;
}

std::optional<AccountStore::Tokens> AccountStore::rotate(
    const QString& refreshToken, const QString& clientId, qint64 lifetimeSeconds)
{
    Grant grant;
    {
        const std::lock_guard lock(m_mutex);
        const auto it = m_refreshTokens.find(refreshToken);
        if (it == m_refreshTokens.end() || (!clientId.isEmpty() && it->second.clientId != clientId))
            return std::nullopt;
        grant = it->second;
        m_refreshTokens.erase(it);
    }
    return issue(grant.accountId, grant.clientId, grant.scopes, lifetimeSeconds, true);
}

AccountStore::TokenState AccountStore::check(const QString& accessToken, Grant* grant) const
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_accessTokens.find(accessToken);
    if (it == m_accessTokens.end() || !m_accounts.contains(it->second.accountId))
        return TokenState::Unknown;
    if (nowMs() >= it->second.expiresAtMs)
        return TokenState::Expired;
    if (grant)
        *grant = it->second;
    return TokenState::Valid;
}

int AccountStore::expireAccessTokens(const QString& accessToken, const QString& accountId)
{
    const std::lock_guard lock(m_mutex);
    const qint64 past = nowMs() - 1;
    int expired = 0;
    for (auto& [token, grant] : m_accessTokens) {
        const bool selected
            = accessToken.isEmpty() ? (accountId.isEmpty() || grant.accountId == accountId) : token == accessToken;
        if (selected && grant.expiresAtMs > past) {
            grant.expiresAtMs = past;
            ++expired;
        }
    }
    return expired;
}

bool AccountStore::revokeRefreshToken(const QString& refreshToken)
{
    const std::lock_guard lock(m_mutex);
    return m_refreshTokens.erase(refreshToken) > 0;
}

QString AccountStore::createCode(const AuthorizationCode& code)
{
    const std::lock_guard lock(m_mutex);
    const QString value = QStringLiteral("4/fake-") + randomId(40);
    AuthorizationCode stored = code;
    stored.expiresAtMs = nowMs() + codeLifetimeMs;
    m_codes[value] = stored;
    return value;
}

std::optional<AccountStore::AuthorizationCode> AccountStore::takeCode(const QString& code)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_codes.find(code);
    if (it == m_codes.end())
        return std::nullopt;
    AuthorizationCode taken = it->second;
    m_codes.erase(it);
    if (nowMs() >= taken.expiresAtMs)
        return std::nullopt;
    return taken;
}

QJsonObject AccountStore::save() const
{
    const std::lock_guard lock(m_mutex);
    QJsonArray accounts;
    for (const auto& [id, account] : m_accounts)
        accounts.append(toJson(account));
    QJsonObject access;
    for (const auto& [token, grant] : m_accessTokens)
        access.insert(token, grantToJson(grant));
    QJsonObject refresh;
    for (const auto& [token, grant] : m_refreshTokens)
        refresh.insert(token, grantToJson(grant));
    return { { QStringLiteral("accounts"), accounts }, { QStringLiteral("accessTokens"), access },
        { QStringLiteral("refreshTokens"), refresh } };
}

void AccountStore::load(const QJsonObject& json)
{
    const std::lock_guard lock(m_mutex);
    m_accounts.clear();
    m_accessTokens.clear();
    m_refreshTokens.clear();
    m_codes.clear();
    for (const QJsonValue& value : json.value(QStringLiteral("accounts")).toArray()) {
        const QJsonObject object = value.toObject();
        Account account { object.value(QStringLiteral("id")).toString(),
            object.value(QStringLiteral("email")).toString(), object.value(QStringLiteral("name")).toString(),
            object.value(QStringLiteral("quotaBytes")).toInteger() };
        m_accounts.emplace(account.id, account);
    }
    const QJsonObject access = json.value(QStringLiteral("accessTokens")).toObject();
    for (auto it = access.begin(); it != access.end(); ++it)
        m_accessTokens[it.key()] = grantFromJson(it.value().toObject());
    const QJsonObject refresh = json.value(QStringLiteral("refreshTokens")).toObject();
    for (auto it = refresh.begin(); it != refresh.end(); ++it)
        m_refreshTokens[it.key()] = grantFromJson(it.value().toObject());
}

void AccountStore::clear()
{
    load({});
}

} // namespace tarnwick::fakecloud
