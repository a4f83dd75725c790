#include "app/services/run_environment.h"

#include <QByteArray>
#include <QtGlobal>

#include <cerrno>

namespace tarnwick {

namespace detail {
QString processName()
{
    return QString::fromLocal8Bit(program_invocation_short_name);
}
} // namespace detail

bool isRunningForPreviews()
{
    const QString previews = qEnvironmentVariable("XCODE_RUNNING_FOR_PREVIEWS");
    if (!previews.isEmpty()) {
        const QString normalized = previews.trimmed().toLower();
        if (normalized != u"0" && normalized != u"false" && normalized != u"no")
            return true;
    }
    if (!qEnvironmentVariableIsEmpty("ENABLE_PREVIEWS"))
        return true;
    const QString playgrounds = qEnvironmentVariable("XCODE_RUNNING_FOR_PLAYGROUNDS");
    if (!playgrounds.isEmpty() && playgrounds != u"0")
        return true;
    const QString name = detail::processName();
    if (name.contains(u"Preview") || name.contains(u"XCPreview"))
        return true;
    return qEnvironmentVariableIsSet("XPC_SERVICE_NAME")
        && qEnvironmentVariable("XPC_SERVICE_NAME").contains(u"Xcode.Previews");
}

bool isRunningUnitTests()
{
    return qEnvironmentVariableIsSet(unitTestMarkerVariable);
}

} // namespace tarnwick
