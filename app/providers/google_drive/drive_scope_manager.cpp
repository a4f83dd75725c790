#include "app/providers/google_drive/drive_scope_manager.h"

#include "app/services/backup_constants.h"
#include "core/platform/shared_defaults.h"

namespace tarnwick {

DriveScopeManager& DriveScopeManager::shared()
{
    static DriveScopeManager* manager = new DriveScopeManager();
    return *manager;
}

QStringList DriveScopeManager::requestedScopes() const
{
    migrateToAppGroupIfNeeded();
    return BackupConstants::sharedDefaults().stringList(userDefaultsKey);
}

void DriveScopeManager::migrateToAppGroupIfNeeded() const
{
    SharedDefaults& shared = BackupConstants::sharedDefaults();
    const QVariant flag = shared.value(migratedFlagKey());
    if (flag.typeId() == QMetaType::Bool && flag.toBool())
        return;
    const QStringList standard = SharedDefaults::standard().stringList(userDefaultsKey);
    if (!standard.isEmpty())
        shared.setValue(userDefaultsKey, standard);
    shared.setValue(migratedFlagKey(), true);
}

void DriveScopeManager::validateGrantedScopes(const QSet<QString>& granted) const
{
    QStringList missing;
    for (const QString& scope : m_baseScopes) {
        if (!granted.contains(scope))
            missing.append(scope);
    }
    if (!missing.isEmpty())
        throw DriveScopeError::missingPermissionsError(missing);
}

} // namespace tarnwick
