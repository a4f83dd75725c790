#include "tools/demo/provider_sign_in.h"

#include "app/engine/vaults/vault_manager.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/providers/box/box_access_token.h"
#include "app/providers/box/box_auth_provider.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"

#include <memory>

namespace tarnwick::demo {

namespace {

QString activate(const QString& vault)
{
    VaultManager::shared().addConnectedVaultUID(vault);
    VaultManager::shared().setActiveVaultUID(vault);
    return vault;
}

} // namespace

QCoro::Task<QString> keepDropboxSignIn(ProviderSignIn signIn)
{
    DropboxAuthProvider::Options options;
    options.restoreOnCreation = false;
    const auto provider = std::make_shared<DropboxAuthProvider>(options);
    auto applying = provider->applyToken(signIn.accessToken, signIn.accountID, signIn.refreshToken, std::nullopt);
    co_await std::move(applying);
    co_return activate(VaultUID::dropboxPrefix + signIn.accountID);
}

QCoro::Task<QString> keepBoxSignIn(ProviderSignIn signIn)
{
    const auto provider = std::make_shared<BoxAuthProvider>();
    BoxAccessToken token;
    token.accessToken = signIn.accessToken;
    token.refreshToken = signIn.refreshToken;
    token.accountID = signIn.accountID;
    auto applying = provider->applyToken(token);
    co_await std::move(applying);
    co_return activate(VaultUID::boxPrefix + signIn.accountID);
}

} // namespace tarnwick::demo
