// Resuming interrupted uploads outside a backup run, and the access token each of them needs.

#include "app/providers/google_drive/drive_upload_manager.h"

#include "app/engine/bookmarks/security_scoped_url_resolver.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping.h"
#include "app/mapping/file_mapping_store.h"
#include "app/mapping/resumable_upload_state_store.h"
#include "app/providers/google_drive/drive_resumable_uploader.h"
#include "app/providers/google_drive/drive_temporary_copy.h"
#include "app/services/app_logger.h"
#include "core/clock.h"
#include "core/core_tarnwick_constants.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/backup_report.h"
#include "core/reports/reports_store.h"
#include "core/sleeper.h"
#include "core/uploads/reconciliation_helpers.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <vector>

namespace tarnwick {

struct DriveUploadManager::ResumeEntry {
    QString key;
    QString sessionURL;
    qint64 fileSize = 0;
    qint64 uploadedOffset = 0;
    std::optional<QString> rootID;
    std::optional<QString> relativeTo;
};

namespace {

constexpr int failedAttemptCap = CoreTarnwickConstants::maxFailedAttempts;
const auto cooldown = std::chrono::seconds(qint64(CoreTarnwickConstants::failedAttemptCooldown));

constexpr int tokenAttempts = 4;
constexpr std::chrono::milliseconds pauseAfterRefresh { 300 };
constexpr std::chrono::milliseconds pausePerFailedAttempt { 500 };

std::optional<QString> bookkeepingFile()
{
    const std::optional<QString> root = DriveUploadManager::appSupportRoot();
    if (!root)
        return std::nullopt;
    return ReconciliationHelpers::uploadsFileURL(*root);
}

void logManager(const QString& message, LogLevel level)
{
    AppLogger::log(QStringLiteral("[DriveUploadManager] ") + message, level);
}

QString activeVault()
{
    const QString vault = VaultManager::shared().defaults().stringValue(VaultManager::activeVaultKey);
    return vault.isEmpty() ? FileMapping::legacyVaultUID : vault;
}

// What the reconciler's log says of each resumed file.
void logUploadEvent(const ProgressEvent& event)
{
    if (const auto* succeeded = std::get_if<ProgressEvent::FileSucceeded>(&event.value)) {
        AppLogger::log(QStringLiteral("[Reconciler] Upload success: ")
                + QFileInfo(succeeded->file.toLocalFile()).fileName() + QStringLiteral(" -> ") + succeeded->remoteID,
            LogLevel::Debug);
    } else if (const auto* failed = std::get_if<ProgressEvent::FileFailed>(&event.value)) {
        AppLogger::log(QStringLiteral("[Reconciler] Upload failed: ") + QFileInfo(failed->file.toLocalFile()).fileName()
                + QStringLiteral(" error: ") + describeException(failed->error),
            LogLevel::Error);
    }
}

// An upload that has no session left to continue: the next backup sends the file afresh, in its folder.
bool isWithoutSession(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const TarnwickError& error) {
        return error.errorCase() == TarnwickError::Case::invalidSession;
    } catch (...) {
        return false;
    }
}

BackupReport resumeReport(const QStringList& keys, const QStringList& failed, int succeeded)
{
    QStringList folders;
    QSet<QString> seen;
    for (const QString& key : keys) {
        const QString folder = QFileInfo(key).absolutePath();
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.append(folder);
        }
    }
    BackupReport report(QUuid::createUuid(), Clock::shared().now(), failed.isEmpty(), succeeded, 0, failed.size(),
        failed, folders,
        failed.isEmpty() ? std::nullopt : std::optional<QString>(QStringLiteral("Some resumed uploads failed")), false,
        ReportKind::backup, std::nullopt, std::nullopt);
    report.setVaultUID(FileMappingStore::activeVaultUID());
    return report;
}

} // namespace

QCoro::Task<void> DriveUploadManager::resumeReconciledUploadsAsync(std::shared_ptr<TokenProvider> tokenProvider)
{
    if (m_resumeRunning.exchange(true)) {
        logManager(QStringLiteral("resumeReconciledUploadsAsync: a resume run is already going; request ignored"),
            LogLevel::Info);
        co_return;
    }
    struct RunningFlag {
        std::atomic<bool>& flag;
        ~RunningFlag() { flag.store(false); }
    } running { m_resumeRunning };

    std::vector<ResumeEntry> entries;
    const QHash<QString, ResumableUploadStateStore::UploadState> snapshot
        = ResumableUploadStateStore::shared().allStates();
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) {
        if (!it->sessionURLString)
            continue;
        entries.push_back(
            { it.key(), *it->sessionURLString, it->fileSize, it->uploadedOffset, it->rootID, it->relativeTo });
    }
    if (entries.empty()) {
        logManager(QStringLiteral("resumeReconciledUploadsAsync: no resumed entries found"), LogLevel::Debug);
        co_return;
    }

    // Every entry starts before any is awaited, so they all run at once; each notes its outcome as it ends.
    auto outcomes = std::make_shared<std::vector<std::pair<QString, bool>>>();
    std::vector<QCoro::Task<void>> children;
    children.reserve(entries.size());
    for (const ResumeEntry& entry : entries) {
        auto child = [](DriveUploadManager* manager, ResumeEntry resumed, std::shared_ptr<TokenProvider> tokens,
                         std::shared_ptr<std::vector<std::pair<QString, bool>>> results) -> QCoro::Task<void> {
            auto resuming = manager->resumeEntry(resumed, std::move(tokens));
            const bool succeeded = co_await std::move(resuming);
            results->emplace_back(resumed.key, succeeded);
        };
        children.push_back(child(this, entry, tokenProvider, outcomes));
    }
    for (QCoro::Task<void>& child : children)
        co_await std::move(child);

    QStringList keys;
    for (const ResumeEntry& entry : entries)
        keys.append(entry.key);
    QStringList failed;
    int succeeded = 0;
    for (const std::pair<QString, bool>& outcome : *outcomes) {
        if (outcome.second)
            ++succeeded;
        else
            failed.append(outcome.first);
    }
    // The report must not claim what the disk does not hold yet.
    auto settling = settlePendingWrites();
    co_await std::move(settling);
    auto adding = ReportsStore::shared().addAsync(resumeReport(keys, failed, succeeded));
    co_await std::move(adding);
}

QCoro::Task<bool> DriveUploadManager::resumeEntry(ResumeEntry entry, std::shared_ptr<TokenProvider> tokenProvider)
{
    const QString& key = entry.key;
    const std::optional<QString> bookkeeping = bookkeepingFile();
    if (bookkeeping && !ReconciliationHelpers::shouldRetry(*bookkeeping, key, failedAttemptCap, cooldown)) {
        logManager(QStringLiteral("skipping ") + key + QStringLiteral(" due to failedAttempts cap and TTL not expired"),
            LogLevel::Info);
        co_return false;
    }
    if (DriveTemporaryCopy::isOwnEncryptedCopy(key)) {
        logManager(
            QStringLiteral("resume: skipping zombie temporary .enc file ") + key + QStringLiteral(". Removing state."),
            LogLevel::Info);
        ResumableUploadStateStore::shared().removeState(key);
        QFile::remove(key);
        co_return false;
    }
    if (!QFileInfo::exists(key)) {
        logManager(
            QStringLiteral("resume: local file missing for ") + key + QStringLiteral(" — skipping and marking failed"),
            LogLevel::Warn);
        co_return false;
    }

    QString localPath = key;
    bool started = false;
    const std::optional<SecurityScopedURLResolver::Resolved> resolved
        = SecurityScopedURLResolver::resolve(key, activeVault());
    if (resolved) {
        localPath = resolved->path;
        started = resolved->started;
    } else {
        logManager(
            QStringLiteral("no bookmark for ") + key + QStringLiteral("; attempting direct access"), LogLevel::Debug);
    }
    logManager(QStringLiteral("RESUME DEBUG filePath=") + key + QStringLiteral(" resolvedLocalURL=") + localPath
            + QStringLiteral(" didStartAccess=") + (started ? QStringLiteral("true") : QStringLiteral("false"))
            + QStringLiteral(" sessionURL=") + entry.sessionURL + QStringLiteral(" uploadedOffset=")
            + QString::number(entry.uploadedOffset),
        LogLevel::Debug);

    bool succeeded = false;
    std::exception_ptr failure;
    try {
        auto asking = acquireAccessToken(tokenProvider);
        const QString token = co_await std::move(asking);
        logManager(QStringLiteral("auto-resume starting upload for ") + key + QStringLiteral(" at offset=")
                + QString::number(entry.uploadedOffset),
            LogLevel::Info);
        DriveUploadRequest request;
        request.filePath = localPath;
        request.accessToken = token;
        request.rootID = entry.rootID;
        request.relativeTo = entry.relativeTo;
        request.session = uploadSession();
        request.config = DriveUploadConfig::fromSettings();
        request.progress = &logUploadEvent;
        request.recordMapping = &DriveResumableUploader::storeMapping;
        // Without a parent a new session would put the file loose in the user's visible Drive.
        request.mayOpenNewSession = false;
        auto uploading = DriveResumableUploader::uploadFile(std::move(request));
        co_await std::move(uploading);
        succeeded = true;
    } catch (...) {
        failure = std::current_exception();
    }

    if (succeeded) {
        logManager(QStringLiteral("auto-resume succeeded for ") + key, LogLevel::Info);
        if (bookkeeping)
            ReconciliationHelpers::resetFailedAttempts(*bookkeeping, key);
    } else if (isWithoutSession(failure)) {
        logManager(QStringLiteral("auto-resume: no usable upload session for ") + key
                + QStringLiteral(" — left to the next backup"),
            LogLevel::Info);
        ResumableUploadStateStore::shared().removeState(key);
    } else {
        logManager(QStringLiteral("auto-resume failed for ") + key + QStringLiteral(": ") + describeException(failure),
            LogLevel::Error);
        if (bookkeeping)
            ReconciliationHelpers::incrementFailedAttempts(*bookkeeping, key);
    }
    if (started)
        logManager(QStringLiteral("stopped security-scoped access for ") + key, LogLevel::Debug);
    co_return succeeded;
}

QCoro::Task<QString> DriveUploadManager::acquireAccessToken(std::shared_ptr<TokenProvider> tokenProvider)
{
    bool refreshTried = false;
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            auto asking = tokenProvider->accessToken();
            const QString token = co_await std::move(asking);
            if (!token.isEmpty())
                co_return token;
            throw Error(QString::fromLatin1(tarnwickErrorDomain), static_cast<int>(TarnwickErrorCode::tokenUnavailable),
                QStringLiteral("Empty token"));
        } catch (...) {
            failure = std::current_exception();
        }
        logManager(QStringLiteral("token attempt ") + QString::number(attempt) + u'/' + QString::number(tokenAttempts)
                + QStringLiteral(" failed: ") + describeException(failure),
            LogLevel::Debug);
        if (!refreshTried) {
            refreshTried = true;
            logManager(QStringLiteral("asking tokenProvider.refresh()"), LogLevel::Debug);
            std::exception_ptr refreshFailure;
            try {
                auto refreshing = tokenProvider->refresh();
                co_await std::move(refreshing);
            } catch (...) {
                refreshFailure = std::current_exception();
            }
            if (!refreshFailure) {
                auto pausing = Sleeper::shared().sleep(pauseAfterRefresh);
                co_await std::move(pausing);
                continue;
            }
            logManager(QStringLiteral("tokenProvider.refresh() failed: ") + describeException(refreshFailure),
                LogLevel::Debug);
        }
        if (attempt == tokenAttempts)
            std::rethrow_exception(failure);
        auto pausing = Sleeper::shared().sleep(pausePerFailedAttempt * attempt);
        co_await std::move(pausing);
    }
}

} // namespace tarnwick
