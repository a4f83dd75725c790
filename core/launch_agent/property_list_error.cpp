#include "core/launch_agent/property_list_error.h"

namespace tarnwick {

PropertyListError::PropertyListError(Case errorCase, const QString& description)
    : Error(QStringLiteral("PropertyList"), static_cast<int>(errorCase), description)
{
}

PropertyListError PropertyListError::cannotSerialize(const QString& detail)
{
    return PropertyListError(Case::cannotSerialize, QStringLiteral("The property list cannot be written: ") + detail);
}

PropertyListError PropertyListError::cannotParse(const QString& detail)
{
    return PropertyListError(Case::cannotParse, QStringLiteral("The property list cannot be read: ") + detail);
}

} // namespace tarnwick
