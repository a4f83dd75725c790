#include "tools/fake_cloud/box_auth.h"

#include "tools/fake_cloud/account_store.h"
#include "tools/fake_cloud/box_errors.h"
#include "tools/fake_cloud/box_model.h"
#include "tools/fake_cloud/exchange.h"

namespace tarnwick::fakecloud {

std::optional<BoxCaller> authorizeBoxCall(Exchange& exchange, const AccountStore& accounts)
{
    const QString header = QString::fromStdString(exchange.header("Authorization"));
    AccountStore::Grant grant;
    if (!header.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive)
        || accounts.check(header.mid(7).trimmed(), &grant) != AccountStore::TokenState::Valid) {
        box::writeUnauthorized(exchange);
        return std::nullopt;
    }
    const bool writes = grant.scopes.contains(QLatin1String(boxReadWriteScope));
    if (!writes && !grant.scopes.contains(QLatin1String(boxReadOnlyScope))) {
        box::writeUnauthorized(exchange);
        return std::nullopt;
    }
    const std::optional<AccountStore::Account> account = accounts.account(grant.accountId);
    if (!account) {
        box::writeUnauthorized(exchange);
        return std::nullopt;
    }
    return BoxCaller { account->id, grant.clientId, writes, box::userMini(account->id, account->name, account->email) };
}

bool requireWrite(Exchange& exchange, const BoxCaller& caller)
{
    if (caller.canWrite)
        return true;
    exchange.drainBody();
    box::writeError(exchange, 403, QStringLiteral("insufficient_scope"),
        QStringLiteral("The request requires higher privileges than provided by the access token."));
    return false;
}

} // namespace tarnwick::fakecloud
