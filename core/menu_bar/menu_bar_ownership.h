#pragma once

#include <QString>

namespace tarnwick {

class SharedDefaults;

// Which program shows the status item: neither while the icon is switched off, the application while the schedule
// is "On-Demand", the scheduler helper while any other mode is set.
class MenuBarOwnership {
public:
    // The text under "scheduler.mode", "On-Demand" when missing.
    static QString schedulerMode(const SharedDefaults& defaults);
    // Any mode other than exactly "On-Demand", an unknown one included.
    static bool isSchedulerActive(const SharedDefaults& defaults);
    // True unless "settings.menuBarIconEnabled" holds the boolean false.
    static bool isMenuBarIconEnabled(const SharedDefaults& defaults);
    static bool helperOwnsStatusItem(const SharedDefaults& defaults);
    static bool mainAppOwnsStatusItem(const SharedDefaults& defaults);

    // The same answers from the App Group preferences, or the standard ones when the container cannot be opened.
    static bool helperOwnsStatusItem();
    static bool mainAppOwnsStatusItem();
    static SharedDefaults& appGroupDefaults();
};

} // namespace tarnwick
