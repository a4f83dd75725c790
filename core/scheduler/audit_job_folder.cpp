#include "core/scheduler/audit_job_folder.h"

#include "core/platform/container_paths.h"

namespace tarnwick {

std::optional<QString> AuditJobFolder::inProgressDirectory()
{
    const std::optional<QString> container = ContainerPaths::appGroupContainer();
    if (!container)
        return std::nullopt;
    return *container + u'/' + reportsFolderName + u'/' + inProgressFolderName;
}

const QStringList& AuditJobFolder::resumablePhases()
{
    static const QStringList phases { QStringLiteral("discoveringFiles"), QStringLiteral("fetchingRevisions"),
        QStringLiteral("paused"), QStringLiteral("assembling") };
    return phases;
}

bool AuditJobFolder::isResumablePhase(const QString& phase)
{
    return resumablePhases().contains(phase);
}

} // namespace tarnwick
