#include "app/providers/google_drive/drive_upload_manager.h"

#include "app/engine/concurrency/async_semaphore.h"
#include "app/engine/concurrency/run_on_worker.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/google_drive/drive_upload_config.h"
#include "app/providers/google_drive/drive_upload_engine.h"
#include "app/providers/google_drive/drive_upload_session.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/network/wake_and_network_resume_handler.h"
#include "app/services/run_environment.h"
#include "core/clock.h"
#include "core/platform/container_paths.h"
#include "core/platform/shared_defaults.h"

#include <QStandardPaths>

namespace tarnwick {

namespace {

const QStringList defaultIgnoredPatterns { QStringLiteral("node_modules"), QStringLiteral(".git"),
    QStringLiteral(".build"), QStringLiteral("deriveddata"), QStringLiteral(".gradle"), QStringLiteral(".ds_store") };

int concurrencySetting(const QString& key)
{
    const qint64 stored = BackupConstants::sharedDefaults().integerValue(key);
    return stored < 1 ? 3 : static_cast<int>(std::min<qint64>(stored, std::numeric_limits<int>::max()));
}

// The Drive upload engine the driver sees: the upload manager, reached when first needed.
class ManagerEngine final : public DriveUploadEngine {
public:
    QCoro::Task<QString> uploadFile(QString, QString, std::shared_ptr<TokenProvider>, ProgressHandler,
        std::optional<QString>, std::optional<QString>, std::optional<QString>) override
    {
        throw DriveUploadEngine::directUploadRefused();
        co_return QString();
    }

    QCoro::Task<QString> exportFolderServerSide(QString sourceFolderID, std::optional<QString> targetParentID,
        std::shared_ptr<TokenProvider> tokenProvider) override
    {
        auto copying = DriveUploadManager::shared().exportFolderServerSide(
            std::move(sourceFolderID), std::move(targetParentID), std::move(tokenProvider));
        const QString id = co_await std::move(copying);
        co_return id;
    }
};

} // namespace

DriveUploadManager& DriveUploadManager::shared()
{
    static DriveUploadManager* manager = [] {
        Options options;
        // Unit tests build their own managers; the shared one must not reconcile the tests' upload state behind them.
        options.previewing = isRunningForPreviews() || isRunningUnitTests();
        return new DriveUploadManager(std::move(options));
    }();
    return *manager;
}

std::shared_ptr<DriveUploadEngine> DriveUploadManager::engine()
{
    return std::make_shared<ManagerEngine>();
}

DriveUploadManager::DriveUploadManager(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_lastActivity(Clock::shared().now())
{
    if (!m_options.monitorSession)
        m_options.monitorSession = [](const std::shared_ptr<UploadSession>& session) {
            WakeAndNetworkResumeHandler::shared().startMonitoring(session);
        };
    if (m_options.previewing)
        return;
    BackupConstants::migrateUploadSettingsToAppGroupIfNeeded();
    if (!ContainerPaths::appGroupContainer())
        AppLogger::log(QStringLiteral("[DriveUploadManager] Failed to create App Group folder: ")
                + ContainerPaths::appGroupContainerPath(),
            LogLevel::Error);
    migrateLegacyUploadsFile();
    AppExceptionBarrier::detach(launchReconciliation(), QStringLiteral("[DriveUploadManager]"),
        QStringLiteral("Reconciling interrupted uploads"));
}

DriveUploadManager::~DriveUploadManager() = default;

QCoro::Task<void> DriveUploadManager::launchReconciliation()
{
    if (VaultManager::activeProvider() != StorageProviderIdentifier::googleDrive)
        co_return;
    auto reconciling = reconcilePersistedUploads();
    co_await std::move(reconciling);
}

int DriveUploadManager::maxConcurrentUploads() const
{
    return concurrencySetting(QStringLiteral("app.maxConcurrentUploads"));
}

int DriveUploadManager::directoryConcurrentUploads() const
{
    return concurrencySetting(QStringLiteral("app.directoryConcurrentUploads"));
}

QStringList DriveUploadManager::ignoredPatterns() const
{
    const QVariant stored = BackupConstants::sharedDefaults().value(QStringLiteral("app.ignoredPatterns"));
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    if (stored.typeId() != QMetaType::QVariantList)
        return defaultIgnoredPatterns;
    QStringList patterns;
    for (const QVariant& entry : stored.toList()) {
        if (entry.typeId() != QMetaType::QString)
            return defaultIgnoredPatterns;
        patterns.append(entry.toString());
    }
    return patterns;
}

std::shared_ptr<AsyncSemaphore> DriveUploadManager::uploadSemaphore()
{
    const int limit = maxConcurrentUploads();
    std::lock_guard guard(m_mutex);
    if (!m_uploadSemaphore || m_uploadSemaphoreLimit != limit) {
        m_uploadSemaphore = std::make_shared<AsyncSemaphore>(limit);
        m_uploadSemaphoreLimit = limit;
    }
    return m_uploadSemaphore;
}

std::shared_ptr<DriveUploadSession> DriveUploadManager::uploadSession()
{
    return uploadSession(DriveUploadConfig::fromSettings());
}

std::shared_ptr<DriveUploadSession> DriveUploadManager::uploadSession(const DriveUploadConfig& config)
{
    const int limit = config.maxConcurrentPerHost;
    std::shared_ptr<DriveUploadSession> created;
    {
        std::lock_guard guard(m_mutex);
        if (m_uploadSession && m_uploadSession->perHostLimit() == limit)
            return m_uploadSession;
        // Uploads running on the replaced session keep it until they end; nothing is cut off.
        m_uploadSession = std::make_shared<DriveUploadSession>(limit);
        created = m_uploadSession;
    }
    m_options.monitorSession(created);
    return created;
}

void DriveUploadManager::markActivity()
{
    const QDateTime now = Clock::shared().now();
    std::lock_guard guard(m_mutex);
    m_lastActivity = now;
}

QDateTime DriveUploadManager::lastActivity() const
{
    std::lock_guard guard(m_mutex);
    return m_lastActivity;
}

std::optional<QString> DriveUploadManager::appSupportRoot()
{
    const QString configured = qEnvironmentVariable("TARNWICK_APP_SUPPORT");
    if (!configured.isEmpty())
        return configured;
    if (const std::optional<QString> container = ContainerPaths::appGroupContainer())
        return container;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

bool DriveUploadManager::showReauthModal() const
{
    return m_showReauthModal.load();
}

void DriveUploadManager::setShowReauthModal(bool show)
{
    if (m_showReauthModal.exchange(show) != show)
        Q_EMIT showReauthModalChanged();
}

QCoro::Task<void> DriveUploadManager::settlePendingWrites()
{
    auto settling = runOnWorker([] {
        FileMappingStore::shared().waitForBackgroundTasks();
        ResumableUploadStateStore::shared().flushNow();
    });
    co_await std::move(settling);
}

} // namespace tarnwick
