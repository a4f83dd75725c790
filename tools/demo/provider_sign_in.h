#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick::demo {

// A Dropbox or Box sign-in kept the way the application keeps it after a browser sign-in (the tokens and account id
// in the keyring), with that account's vault made the active one.
struct ProviderSignIn {
    QString accountID;
    QString accessToken;
    std::optional<QString> refreshToken;
};

// Each answers the vault it made active.
QCoro::Task<QString> keepDropboxSignIn(ProviderSignIn signIn);
QCoro::Task<QString> keepBoxSignIn(ProviderSignIn signIn);

} // namespace tarnwick::demo
