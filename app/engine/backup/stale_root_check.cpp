#include "app/engine/backup/stale_root_check.h"

#include "app/engine/backup/remote_item_check.h"
#include "app/engine/vaults/vault_uid.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_logger.h"
#include "core/error.h"

namespace tarnwick {

namespace {

void log(const QString& message, LogLevel level)
{
    AppLogger::log(QStringLiteral("[StaleRootCheck] ") + message, level);
}

// Whether the remote item is gone. A check that gets no definite answer is no reason to send everything again.
QCoro::Task<bool> isGone(std::shared_ptr<BackupDriver> driver, QString remoteID)
{
    auto validating = driver->validate(remoteID);
    auto checking = RemoteItemCheck::answerOf(std::move(validating));
    const RemoteItemCheck::Answer answer = co_await std::move(checking);
    if (answer.state == RemoteItemCheck::State::unknown)
        log(QStringLiteral("could not check ") + VaultUID::shortened(remoteID) + QStringLiteral(": ")
                + describeException(answer.failure),
            LogLevel::Warn);
    co_return answer.state == RemoteItemCheck::State::gone;
}

} // namespace

QCoro::Task<QString> StaleRootCheck::verifiedRoot(std::shared_ptr<BackupDriver> driver, FileMappingStore& store)
{
    auto ensuring = driver->ensureRootFolder();
    const QString rootID = co_await std::move(ensuring);
    auto checking = isGone(driver, rootID);
    if (!co_await std::move(checking))
        co_return rootID;

    log(QStringLiteral("The backup root ") + VaultUID::shortened(rootID)
            + QStringLiteral(" is gone; its rows are stale and everything is backed up again"),
        LogLevel::Warn);
    auto removing = store.removeMappingsUnderBackupRoot(rootID, true);
    co_await std::move(removing);
    auto again = driver->ensureRootFolder();
    const QString replacement = co_await std::move(again);
    co_return replacement;
}

QCoro::Task<QStringList> StaleRootCheck::removeStaleFolders(
    std::shared_ptr<BackupDriver> driver, QStringList folders, std::optional<QString> rootID, FileMappingStore& store)
{
    QStringList stale;
    for (const QString& folder : folders) {
        const QString canonical = FileMappingStore::canonicalPath(folder);
        auto reading = store.mappingAsync(canonical, canonical, rootID);
        const std::optional<FileMapping> row = co_await std::move(reading);
        if (!row)
            continue;
        auto checking = isGone(driver, row->driveFileID);
        if (!co_await std::move(checking))
            continue;
        stale.append(canonical);
        try {
            auto removing = store.removeMappings(canonical, true);
            co_await std::move(removing);
        } catch (...) {
            // The folder's files then still count as unchanged; the next run checks again.
            log(QStringLiteral("could not remove the rows of ") + canonical + QStringLiteral(": ")
                    + describeCurrentException(),
                LogLevel::Warn);
        }
    }
    co_return stale;
}

} // namespace tarnwick
