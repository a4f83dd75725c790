#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarnwick {

// The main window's tabs. QML spells enumeration values with a capital letter.
namespace NavSelection {
Q_NAMESPACE
QML_ELEMENT

enum Tab { Backup, Scheduler, Restore, Settings, Reports, AuditReports };
Q_ENUM_NS(Tab)
} // namespace NavSelection

} // namespace tarnwick
