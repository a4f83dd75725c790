#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick {

// Where the application keeps its unfinished audit jobs and how "job.json" tells that one waits to continue; the
// scheduler helper reads the same folder to decide whether to launch the application for an audit.
class AuditJobFolder {
public:
    AuditJobFolder() = delete;

    static inline const QString reportsFolderName = QStringLiteral("BackupAuditReports");
    static inline const QString inProgressFolderName = QStringLiteral("in-progress");
    static inline const QString jobFileName = QStringLiteral("job.json");
    // The member of "job.json" that holds the phase.
    static inline const QString phaseKey = QStringLiteral("phase");

    // "<container>/BackupAuditReports/in-progress"; none without a container.
    static std::optional<QString> inProgressDirectory();

    // The phases from which a job continues: discovery, the revisions pass, a pause, and the assembly of the
    // report, which a crash can interrupt and which repeats without harm. Compared exactly.
    static const QStringList& resumablePhases();
    static bool isResumablePhase(const QString& phase);
};

} // namespace tarnwick
