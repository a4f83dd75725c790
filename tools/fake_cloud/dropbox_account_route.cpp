#include "tools/fake_cloud/dropbox_account_route.h"

#include "tools/fake_cloud/cloud_state.h"
#include "tools/fake_cloud/dropbox_args.h"
#include "tools/fake_cloud/dropbox_auth.h"
#include "tools/fake_cloud/dropbox_errors.h"
#include "tools/fake_cloud/dropbox_model.h"

namespace tarnwick::fakecloud {

void DropboxAccountRoute::registerOn(Router& router, const std::string& host, const ErrorWriter& errors)
{
    router.add(
        host, "POST", "/2/users/get_current_account", "dropbox.users.get_current_account",
        [this](Exchange& exchange) { currentAccount(exchange); }, errors);
}

void DropboxAccountRoute::currentAccount(Exchange& exchange)
{
    const std::optional<DropboxCaller> caller
        = authorizeDropboxCall(exchange, m_state.accounts, dropboxScopes::accountInfoRead);
    if (!caller || !readRpcArgs(exchange, {}))
        return;
    const std::optional<AccountStore::Account> account = m_state.accounts.account(caller->accountId);
    if (!account) {
        dropboxErrors::authError(exchange, QStringLiteral("invalid_access_token"));
        return;
    }
    const QStringList words = account->name.split(u' ', Qt::SkipEmptyParts);
    QString initials;
    for (const QString& word : words)
        initials.append(word.front().toUpper());
    // The numeric account id doubles as the namespace id of the account's root.
    const QString namespaceId = account->id;
    exchange.respondJson(200,
        { { QStringLiteral("account_id"), dropbox::accountIdFor(account->id) },
            { QStringLiteral("name"),
                QJsonObject { { QStringLiteral("given_name"), words.value(0) },
                    { QStringLiteral("surname"), words.mid(1).join(u' ') },
                    { QStringLiteral("familiar_name"), words.value(0) },
                    { QStringLiteral("display_name"), account->name },
                    { QStringLiteral("abbreviated_name"), initials } } },
            { QStringLiteral("email"), account->email }, { QStringLiteral("email_verified"), true },
            { QStringLiteral("disabled"), false }, { QStringLiteral("country"), QStringLiteral("US") },
            { QStringLiteral("locale"), QStringLiteral("en") },
            { QStringLiteral("referral_link"), QStringLiteral("https://db.tt/fake") },
            { QStringLiteral("is_paired"), false },
            { QStringLiteral("account_type"), QJsonObject { { QStringLiteral(".tag"), QStringLiteral("basic") } } },
            { QStringLiteral("root_info"),
                QJsonObject { { QStringLiteral(".tag"), QStringLiteral("user") },
                    { QStringLiteral("root_namespace_id"), namespaceId },
                    { QStringLiteral("home_namespace_id"), namespaceId } } } });
}

} // namespace tarnwick::fakecloud
