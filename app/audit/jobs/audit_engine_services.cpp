#include "app/audit/jobs/audit_engine_services.h"

#include "app/engine/registry/storage_driver_manager.h"
#include "app/engine/restore/default_restore_driver.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_logger.h"

#include <QCoreApplication>

#include <mutex>

namespace tarnwick {

namespace {

QCoro::Task<std::shared_ptr<RestoreDriver>> activeProviderRestoreDriver()
{
    auto lookingUp = StorageDriverManager::shared().driver(VaultManager::activeProvider());
    std::shared_ptr<StorageDriver> driver = co_await std::move(lookingUp);
    co_return std::make_shared<DefaultRestoreDriver>(std::move(driver));
}

QCoro::Task<void> nothingToPrepare()
{
    co_return;
}

QCoro::Task<bool> notConnected()
{
    co_return false;
}

QCoro::Task<std::optional<FileMapping>> sharedMapping(QString remoteFileID)
{
    co_return co_await FileMappingStore::shared().mappingAsyncForDriveFileID(std::move(remoteFileID));
}

void quitApplication(int exitCode)
{
    AppLogger::shared().flush();
    QCoreApplication::exit(exitCode);
}

AuditEngineServices defaults()
{
    return AuditEngineServices {
        &activeProviderRestoreDriver,
        [] {},
        &nothingToPrepare,
        &notConnected,
        [] { return true; },
        [] { return false; },
        &quitApplication,
        &sharedMapping,
    };
}

std::mutex servicesMutex;
AuditEngineServices installed = defaults();

template <typename Member> void keepOrReplace(Member& target, Member& replacement)
{
    if (replacement)
        target = std::move(replacement);
}

} // namespace

AuditEngineServices AuditEngineServices::current()
{
    std::lock_guard guard(servicesMutex);
    return installed;
}

void AuditEngineServices::install(AuditEngineServices services)
{
    std::lock_guard guard(servicesMutex);
    AuditEngineServices merged = defaults();
    keepOrReplace(merged.activeRestoreDriver, services.activeRestoreDriver);
    keepOrReplace(merged.restorePreviousSignIn, services.restorePreviousSignIn);
    keepOrReplace(merged.prepareTokens, services.prepareTokens);
    keepOrReplace(merged.checkConnection, services.checkConnection);
    keepOrReplace(merged.isInitialShellReady, services.isInitialShellReady);
    keepOrReplace(merged.launchedByAuditHandshake, services.launchedByAuditHandshake);
    keepOrReplace(merged.exitProcess, services.exitProcess);
    keepOrReplace(merged.mappingForRemoteFileID, services.mappingForRemoteFileID);
    installed = std::move(merged);
}

void AuditEngineServices::reset()
{
    std::lock_guard guard(servicesMutex);
    installed = defaults();
}

} // namespace tarnwick
