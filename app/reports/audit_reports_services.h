#pragma once

#include "app/reports/report_screen_services.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tarnwick {

// What the audit reports screen reaches outside its store, so that tests can stand in for it.
struct AuditReportsServices {
    ReportScreenServices screen;
    // Asks the user where to save a CSV file, offering the given name; none when the user cancels, an empty path
    // when the place chosen is no local file.
    std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)> chooseSaveLocation;
    std::function<QDateTime()> now;
    // How often the state of a running audit job is read again.
    std::chrono::milliseconds pollInterval { 2000 };

    static AuditReportsServices live();
};

} // namespace tarnwick
