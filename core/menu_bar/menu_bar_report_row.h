#pragma once

#include <QString>

namespace tarnwick {

// One report entry of the status-item menu: its whole visible text.
struct MenuBarReportRow {
    QString title;

    bool operator==(const MenuBarReportRow&) const = default;
};

} // namespace tarnwick
