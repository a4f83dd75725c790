#include "core/platform/preview_mode.h"

#include <QByteArray>
#include <QtGlobal>

namespace tarnwick {

bool PreviewMode::isActive()
{
    return qgetenv(variable) == "1";
}

} // namespace tarnwick
