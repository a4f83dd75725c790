#include "app/services/run_environment.h"

#include "core/platform/preview_mode.h"

#include <QtGlobal>

namespace tarnwick {

bool isRunningForPreviews()
{
    return PreviewMode::isActive();
}

bool isRunningUnitTests()
{
    return qEnvironmentVariableIsSet(unitTestMarkerVariable);
}

} // namespace tarnwick
