#include "app/providers/google_drive/drive_scope_error.h"

namespace tarnwick {

DriveScopeError::DriveScopeError(QStringList missing)
    : Error(QString::fromLatin1(domainName), missingPermissions,
        QStringLiteral("Missing required permissions: ") + missing.join(QStringLiteral(", ")))
    , m_missing(std::move(missing))
{
}

DriveScopeError DriveScopeError::missingPermissionsError(QStringList missing)
{
    return DriveScopeError(std::move(missing));
}

} // namespace tarnwick
