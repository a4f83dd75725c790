#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::fakecloud {

class AccountStore;
class Exchange;

// Who calls the Dropbox API, from the bearer token.
struct DropboxCaller {
    QString accountId;
    QString clientId;
    QStringList scopes;
};

namespace dropboxScopes {
inline const QString accountInfoRead = QStringLiteral("account_info.read");
inline const QString filesMetadataRead = QStringLiteral("files.metadata.read");
inline const QString filesMetadataWrite = QStringLiteral("files.metadata.write");
inline const QString filesContentRead = QStringLiteral("files.content.read");
inline const QString filesContentWrite = QStringLiteral("files.content.write");
// What an app asking for no particular scope is granted.
QStringList appDefaults();
bool isKnown(const QString& scope);
} // namespace dropboxScopes

// Checks the "Authorization: Bearer …" header for a route that needs `requiredScope`. On failure Dropbox's answer is
// written and nullopt returned: 400 (text) for a missing or malformed header, 401 "invalid_access_token" for an
// unknown token, "expired_access_token" for an expired one, "missing_scope" for a token without the scope.
std::optional<DropboxCaller> authorizeDropboxCall(
    Exchange& exchange, const AccountStore& accounts, const QString& requiredScope);

} // namespace tarnwick::fakecloud
