#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick::fakecloud {

class AccountStore;
class Exchange;

// Who calls the Box API: the account of the bearer token and whether its scope lets it change content.
struct BoxCaller {
    QString accountId;
    QString clientId;
    bool canWrite = false;
    QJsonObject user; // the account as Box's user mini
};

// The scopes a Box token may carry; a token without either is not a Box token.
inline constexpr const char* boxReadWriteScope = "root_readwrite";
inline constexpr const char* boxReadOnlyScope = "root_readonly";

// Checks the Authorization header. On failure Box's 401 is written and nullopt returned: for a missing, unknown or
// expired token, and for a token that carries no Box scope (a Google token, say).
std::optional<BoxCaller> authorizeBoxCall(Exchange& exchange, const AccountStore& accounts);

// A caller whose token only reads gets Box's 403 here; true when it may write.
bool requireWrite(Exchange& exchange, const BoxCaller& caller);

} // namespace tarnwick::fakecloud
