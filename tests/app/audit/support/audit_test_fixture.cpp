#include "tests/app/audit/support/audit_test_fixture.h"

#include "app/audit/jobs/audit_connection_wait.h"
#include "app/audit/jobs/audit_engine_services.h"
#include "app/audit/jobs/audit_report_job_lock.h"
#include "app/audit/jobs/audit_runner_state.h"
#include "app/audit/jobs/backup_audit_job_sidecar_store.h"
#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/run_environment.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace tarnwick::test {

namespace {

// Starts the shared logger before any test points the container elsewhere.
class SharedLoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { AppLogger::shared(); }
};

[[maybe_unused]] ::testing::Environment* const sharedLoggerEnvironment
    = ::testing::AddGlobalTestEnvironment(new SharedLoggerEnvironment);

QCoro::Task<std::shared_ptr<RestoreDriver>> handOver(std::shared_ptr<FakeRestoreDriver> driver)
{
    co_return driver;
}

QCoro::Task<bool> answer(bool value)
{
    co_return value;
}

QCoro::Task<std::optional<FileMapping>> lookUp(std::optional<FileMapping> mapping)
{
    co_return mapping;
}

} // namespace

AuditTest::AuditTest()
{
    preferences().setValue(VaultManager::activeVaultKey, sampleVault);
    m_store = std::make_unique<BackupAuditReportStore>(env.container());
    // Its first load ends before a test writes report files or the index behind its back; a rebuild that listed the
    // folder before a test's file was there would otherwise write an index without it.
    m_store->waitUntilIdle();
    BackupAuditReportStore::setSharedForTesting(m_store.get());
    AuditRunnerState::shared().clearAll();
    AuditEngineServices services;
    services.activeRestoreDriver = [this] { return handOver(driver); };
    services.checkConnection = [this] {
        ++connectionChecks;
        return answer(connected);
    };
    services.mappingForRemoteFileID = [this](QString remoteFileID) {
        const auto found = mappings.constFind(remoteFileID);
        return lookUp(found == mappings.constEnd() ? std::nullopt : std::optional<FileMapping>(*found));
    };
    services.exitProcess = [this](int code) { exitCodes.append(code); };
    AuditEngineServices::install(std::move(services));
}

AuditTest::~AuditTest()
{
    waitForRunnerToEnd(5000);
    // A request a time limit gave up on still runs and then looks up its mapping here: let it end first.
    if (!QTest::qWaitFor([this] { return driver->inFlight == 0; }, 5000))
        ADD_FAILURE() << "a request of the fake account never ended";
    AuditEngineServices::reset();
    BackupAuditJobSidecarStore::setWriteObserverForTesting({});
    AuditReportJobLock::shared().release();
    AuditRunnerState::shared().clearAll();
    AuditConnectionWait::end();
    BackupAuditReportStore::setSharedForTesting(nullptr);
    m_store->waitUntilIdle();
    // Deliveries queued for the store must not reach it after it is gone.
    QCoreApplication::processEvents();
    m_store.reset();
    if (m_markerLifted) {
        if (m_unitTestMarker)
            qputenv(unitTestMarkerVariable, *m_unitTestMarker);
    }
}

void AuditTest::install(const SampleAccount& account)
{
    driver = account.driver;
    mappings = account.mappings;
}

void AuditTest::addBookmark(const QString& folderPath)
{
    preferences().setValue(BookmarkKey::bookmark(sampleVault, folderPath), QByteArray("bookmark"));
}

SharedDefaults& AuditTest::preferences()
{
    return BackupConstants::sharedDefaults();
}

QString AuditTest::jobDirectory(const QString& jobID) const
{
    return m_store->inProgressDirectoryURL() + u'/' + jobID;
}

QList<BackupAuditReport> AuditTest::storedReports()
{
    QList<BackupAuditReport> reports;
    const QStringList files = QDir(m_store->reportsDirectoryURL()).entryList({ QStringLiteral("*.json") }, QDir::Files);
    for (const QString& file : files) {
        if (std::optional<BackupAuditReport> report = m_store->report(file.chopped(5)))
            reports.append(*report);
    }
    return reports;
}

std::shared_ptr<BackupAuditInventoryCollector> AuditTest::makeCollector(const QString& jobDirectory,
    const QDateTime& cutoff, const QList<BackupAuditBookmarkCatalog::Entry>& entries, CancellationToken task,
    std::chrono::milliseconds timeout)
{
    BackupAuditInventoryCollector::Configuration configuration;
    configuration.restoreDriver = driver;
    configuration.snapshotCutoff = cutoff;
    configuration.bookmarkEntries = entries;
    configuration.requestTimeout = timeout;
    configuration.jobDir = jobDirectory;
    configuration.mappingLookup = AuditEngineServices::current().mappingForRemoteFileID;
    configuration.task = std::move(task);
    return BackupAuditInventoryCollector::make(std::move(configuration));
}

void AuditTest::liftUnitTestMarker()
{
    if (m_markerLifted)
        return;
    m_markerLifted = true;
    if (qEnvironmentVariableIsSet(unitTestMarkerVariable))
        m_unitTestMarker = qgetenv(unitTestMarkerVariable);
    qunsetenv(unitTestMarkerVariable);
}

bool AuditTest::waitForRunnerToEnd(int timeoutMs)
{
    return QTest::qWaitFor([] { return !AuditRunnerState::shared().snapshot().currentJobID; }, timeoutMs);
}

qsizetype AuditTest::logMark()
{
    AppLogger::shared().flush();
    return QFile(AppLogger::shared().fileURL()).size();
}

QString AuditTest::logSince(qsizetype mark)
{
    AppLogger::shared().flush();
    QFile file(AppLogger::shared().fileURL());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.seek(mark);
    return QString::fromUtf8(file.readAll());
}

void installAccountInChild(const SampleAccount& account)
{
    AuditEngineServices services;
    const std::shared_ptr<FakeRestoreDriver> childDriver = account.driver;
    const QHash<QString, FileMapping> childMappings = account.mappings;
    services.activeRestoreDriver = [childDriver] { return handOver(childDriver); };
    services.checkConnection = [] { return answer(true); };
    services.mappingForRemoteFileID = [childMappings](QString remoteFileID) {
        const auto found = childMappings.constFind(remoteFileID);
        return lookUp(found == childMappings.constEnd() ? std::nullopt : std::optional<FileMapping>(*found));
    };
    AuditEngineServices::install(std::move(services));
}

} // namespace tarnwick::test
