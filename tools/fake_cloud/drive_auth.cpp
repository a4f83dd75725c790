#include "tools/fake_cloud/drive_auth.h"

#include "tools/fake_cloud/account_store.h"
#include "tools/fake_cloud/drive_errors.h"
#include "tools/fake_cloud/exchange.h"

namespace tarnwick::fakecloud {

namespace {
const QString scopePrefix = QStringLiteral("https://www.googleapis.com/auth/");
}

DriveCaller driveCallerFor(const QString& accountId, const QString& clientId, const QStringList& scopes)
{
    DriveCaller caller { accountId, clientId, scopes };
    for (const QString& scope : scopes) {
        if (!scope.startsWith(scopePrefix))
            continue;
        const QString name = scope.mid(scopePrefix.size());
        if (name == QLatin1String("drive")) {
            caller.seesDrive = caller.writesDrive = caller.seesAppData = true;
        } else if (name == QLatin1String("drive.file")) {
            caller.seesDrive = caller.writesDrive = true;
        } else if (name == QLatin1String("drive.appdata")) {
            caller.seesAppData = true;
        } else if (name == QLatin1String("drive.readonly") || name == QLatin1String("drive.metadata.readonly")
            || name == QLatin1String("drive.metadata")) {
            caller.seesDrive = true;
        }
    }
    return caller;
}

std::optional<DriveCaller> authorizeDriveCall(Exchange& exchange, const AccountStore& accounts)
{
    const QString header = QString::fromStdString(exchange.header("Authorization"));
    if (!header.startsWith(QLatin1String("Bearer "), Qt::CaseInsensitive)) {
        driveErrors::missingCredentials(exchange);
        return std::nullopt;
    }
    AccountStore::Grant grant;
    if (accounts.check(header.mid(7).trimmed(), &grant) != AccountStore::TokenState::Valid) {
        driveErrors::invalidCredentials(exchange);
        return std::nullopt;
    }

    const DriveCaller caller = driveCallerFor(grant.accountId, grant.clientId, grant.scopes);
    if (!caller.seesDrive && !caller.seesAppData) {
        driveErrors::insufficientPermissions(exchange);
        return std::nullopt;
    }
    return caller;
}

} // namespace tarnwick::fakecloud
