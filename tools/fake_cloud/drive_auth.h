#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::fakecloud {

class AccountStore;
class Exchange;

// Who calls the Drive API and what the scopes of the bearer token let them see and change.
struct DriveCaller {
    QString accountId;
    QString clientId;
    QStringList scopes;
    bool seesDrive = false; // the visible "drive" space
    bool writesDrive = false;
    bool seesAppData = false; // the hidden "appDataFolder" space
};

// What a grant with these scopes may do in Drive.
DriveCaller driveCallerFor(const QString& accountId, const QString& clientId, const QStringList& scopes);

// Checks the Authorization header. On failure the Drive error is written and nullopt returned: 401 for a missing,
// unknown or expired token, 403 insufficientPermissions for a token without any Drive scope.
std::optional<DriveCaller> authorizeDriveCall(Exchange& exchange, const AccountStore& accounts);

} // namespace tarnwick::fakecloud
