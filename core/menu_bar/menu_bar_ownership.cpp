#include "core/menu_bar/menu_bar_ownership.h"

#include "core/platform/shared_defaults.h"
#include "core/scheduler/scheduler_preference_keys.h"

namespace tarnwick {

QString MenuBarOwnership::schedulerMode(const SharedDefaults& defaults)
{
    const QString mode = defaults.stringValue(SchedulerPreferenceKeys::mode);
    return mode.isNull() ? SchedulerPreferenceKeys::defaultMode : mode;
}

bool MenuBarOwnership::isSchedulerActive(const SharedDefaults& defaults)
{
    return schedulerMode(defaults) != SchedulerPreferenceKeys::defaultMode;
}

bool MenuBarOwnership::isMenuBarIconEnabled(const SharedDefaults& defaults)
{
    const QVariant stored = defaults.value(SchedulerPreferenceKeys::menuBarIconEnabled);
    return stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
}

bool MenuBarOwnership::helperOwnsStatusItem(const SharedDefaults& defaults)
{
    return isMenuBarIconEnabled(defaults) && isSchedulerActive(defaults);
}

bool MenuBarOwnership::mainAppOwnsStatusItem(const SharedDefaults& defaults)
{
    return isMenuBarIconEnabled(defaults) && !helperOwnsStatusItem(defaults);
}

SharedDefaults& MenuBarOwnership::appGroupDefaults()
{
    SharedDefaults* group = SharedDefaults::appGroup();
    return group ? *group : SharedDefaults::standard();
}

bool MenuBarOwnership::helperOwnsStatusItem()
{
    return helperOwnsStatusItem(appGroupDefaults());
}

bool MenuBarOwnership::mainAppOwnsStatusItem()
{
    return mainAppOwnsStatusItem(appGroupDefaults());
}

} // namespace tarnwick
