#include "tools/fake_cloud/dropbox_auth.h"

#include "tools/fake_cloud/account_store.h"
#include "tools/fake_cloud/dropbox_errors.h"
#include "tools/fake_cloud/exchange.h"

namespace tarnwick::fakecloud {

QStringList dropboxScopes::appDefaults()
{
    return { accountInfoRead, filesContentRead, filesContentWrite, filesMetadataRead, filesMetadataWrite };
}

bool dropboxScopes::isKnown(const QString& scope)
{
    return appDefaults().contains(scope);
}

std::optional<DropboxCaller> authorizeDropboxCall(
    Exchange& exchange, const AccountStore& accounts, const QString& requiredScope)
{
    if (!exchange.hasHeader("Authorization")) {
        dropboxErrors::badRequest(
            exchange, QStringLiteral("Must provide HTTP header \"Authorization\" or URL parameter \"authorization\"."));
        return std::nullopt;
    }
    // The value is never echoed: it would carry the token into the client's logs.
    const QString header = QString::fromStdString(exchange.header("Authorization"));
    if (!header.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive) || header.mid(7).trimmed().isEmpty()) {
        dropboxErrors::badRequest(exchange,
            QStringLiteral("Invalid authorization value in HTTP header \"Authorization\". Expecting \"Bearer "
                           "<oauth2-access-token>\"."));
        return std::nullopt;
    }
    AccountStore::Grant grant;
    switch (accounts.check(header.mid(7).trimmed(), &grant)) {
    case AccountStore::TokenState::Unknown:
        dropboxErrors::authError(exchange, QStringLiteral("invalid_access_token"));
        return std::nullopt;
    case AccountStore::TokenState::Expired:
        dropboxErrors::authError(exchange, QStringLiteral("expired_access_token"));
        return std::nullopt;
    case AccountStore::TokenState::Valid:
        break;
    }
    if (!grant.scopes.contains(requiredScope)) {
        dropboxErrors::authError(
            exchange, QStringLiteral("missing_scope"), { { QStringLiteral("required_scope"), requiredScope } });
        return std::nullopt;
    }
    return DropboxCaller { grant.accountId, grant.clientId, grant.scopes };
}

} // namespace tarnwick::fakecloud
