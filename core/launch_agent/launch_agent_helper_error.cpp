#include "core/launch_agent/launch_agent_helper_error.h"

namespace tarnwick {

LaunchAgentHelperError::LaunchAgentHelperError(Case errorCase, const QString& description)
    : Error(QStringLiteral("LaunchAgentHelperError"), static_cast<int>(errorCase), description)
{
}

LaunchAgentHelperError LaunchAgentHelperError::invalidPlist()
{
    return LaunchAgentHelperError(Case::invalidPlist, QStringLiteral("Invalid plist format or content."));
}

} // namespace tarnwick
