#include "app/engine/backup/backup_run_settings.h"

#include "app/services/backup_constants.h"
#include "app/services/preferences/upload_tunable.h"
#include "core/platform/shared_defaults.h"

namespace tarnwick {

QStringList BackupRunSettings::ignoredPatterns()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(QStringLiteral("app.ignoredPatterns"));
    const bool isTextList
        = stored.typeId() == QMetaType::QStringList || (stored.typeId() == QMetaType::QVariantList && [&] {
              for (const QVariant& item : stored.toList()) {
                  if (item.typeId() != QMetaType::QString)
                      return false;
              }
              return true;
          }());
    if (!stored.isValid() || !isTextList)
        return { QStringLiteral("node_modules"), QStringLiteral(".git"), QStringLiteral(".build"),
            QStringLiteral("deriveddata"), QStringLiteral(".gradle"), QStringLiteral(".ds_store") };
    return stored.toStringList();
}

int BackupRunSettings::maxConcurrentPerHost()
{
    return int(upload_tunable::read(
        BackupConstants::sharedDefaults().integerValue(QStringLiteral("app.maxConcurrentPerHost")), 4, 1, 64));
}

} // namespace tarnwick
