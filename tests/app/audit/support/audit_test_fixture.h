#pragma once

#include "app/audit/jobs/backup_audit_inventory_collector.h"
#include "app/audit/records/backup_audit_report.h"
#include "app/audit/store/backup_audit_report_store.h"
#include "app/mapping/file_mapping.h"
#include "core/platform/shared_defaults.h"
#include "tests/app/audit/support/fake_restore_driver.h"
#include "tests/support/temp_environment.h"

#include <QHash>

#include <memory>

namespace tarnwick::test {

inline const QString sampleVault = QStringLiteral("google_drive_sample");

// Points the audit engine at a fresh container: its own report store, the given fake account, a connected
// provider, the active vault "google_drive_sample", and no job running.
class AuditTest : public TempEnvironmentTest {
protected:
    AuditTest();
    ~AuditTest() override;

    void install(const SampleAccount& account);
    void addBookmark(const QString& folderPath);
    static SharedDefaults& preferences();
    BackupAuditReportStore& store() { return *m_store; }
    QString jobDirectory(const QString& jobID) const;
    QList<BackupAuditReport> storedReports();

    // A collector over `driver` and the fixture's mappings for one job directory.
    std::shared_ptr<BackupAuditInventoryCollector> makeCollector(const QString& jobDirectory, const QDateTime& cutoff,
        const QList<BackupAuditBookmarkCatalog::Entry>& entries, CancellationToken task,
        std::chrono::milliseconds timeout);

    // Lets code that stays away under the unit tests (timers, resuming at launch) run in this test.
    void liftUnitTestMarker();

    // Spins the event loop until the runner has no job or the time is up; true when it has none.
    static bool waitForRunnerToEnd(int timeoutMs = 30000);

    // The shared log from `mark` on (see logMark()).
    static qsizetype logMark();
    static QString logSince(qsizetype mark);

    std::shared_ptr<FakeRestoreDriver> driver = std::make_shared<FakeRestoreDriver>();
    QHash<QString, FileMapping> mappings;
    bool connected = true;
    int connectionChecks = 0;
    QList<int> exitCodes;

private:
    std::unique_ptr<BackupAuditReportStore> m_store;
    std::optional<QByteArray> m_unitTestMarker;
    bool m_markerLifted = false;
};

// Installs the sample account's services in a child process that shares the parent's container.
void installAccountInChild(const SampleAccount& account);

} // namespace tarnwick::test
