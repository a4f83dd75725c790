/*
 * Keeps one process-wide lookup for the backup root folder's id behind a mutex. install swaps it
 * in; ensure copies it under the lock and then awaits it outside the lock, so a lookup that
 * suspends never blocks install.
 */
#include "app/engine/backup/drive_backup_root.h"

#include "app/engine/errors/make_tarnwick_error.h"

#include <mutex>

namespace tarnwick {

namespace {

std::mutex resolverMutex;

DriveBackupRoot::Resolver& installedResolver()
{
    static DriveBackupRoot::Resolver resolver;
    return resolver;
}

} // namespace

void DriveBackupRoot::install(Resolver resolver)
{
    std::lock_guard lock(resolverMutex);
    installedResolver() = std::move(resolver);
}

QCoro::Task<QString> DriveBackupRoot::ensure(std::shared_ptr<TokenProvider> tokenProvider)
{
    Resolver resolver;
    {
        std::lock_guard lock(resolverMutex);
        // The copy lets a later install replace the function while this call is still running it.
        resolver = installedResolver();
    }
    if (!resolver)
        throw makeTarnwickError(
            TarnwickErrorCode::notImplemented, QStringLiteral("Google Drive is not available in this build"));
    auto resolving = resolver(std::move(tokenProvider));
    co_return co_await std::move(resolving);
}

} // namespace tarnwick
