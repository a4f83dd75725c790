#include "core/reports/report_kind.h"

namespace tarnwick {

std::optional<ReportKind> ReportKind::fromStoredText(const QString& text)
{
    for (const Value value : { backup, restore, exportToDrive, deletion }) {
        if (ReportKind(value).storedText() == text)
            return ReportKind(value);
    }
    return std::nullopt;
}

QString ReportKind::storedText() const
{
    switch (m_value) {
    case backup:
        return QStringLiteral("backup");
    case restore:
        return QStringLiteral("restore");
    case exportToDrive:
        return QStringLiteral("export");
    case deletion:
        return QStringLiteral("deletion");
    }
    Q_UNREACHABLE();
}

} // namespace tarnwick
