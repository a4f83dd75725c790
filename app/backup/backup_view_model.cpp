/*
 * Implements the backup screen's view model: it wires the injected BackupServices to notifications
 * and shared state, loads the active vault's folder list and answers the screen's queries about
 * it. When the screen is shown, loadScreen resolves the drivers, prepares tokens, checks the
 * connection, loads the catalog through applyCatalog and then refreshes the remote status. A
 * change of the folder list restarts a live observation of the folders' mapping rows, which feeds
 * m_localMappings. isBackedUp and lastBackupText read three tables: m_driveStatus, m_localMappings
 * and m_lastBackupDates. Each setter of those tables bumps m_statusRevision and emits
 * backedUpStateChanged so that QML asks again. Coroutines hold a QPointer and check it after each
 * await, because the view model may be gone when they resume.
 */
#include "app/backup/backup_view_model.h"

#include "app/backup/upload_progress_text.h"
#include "app/engine/bookmarks/bookmark_key.h"
#include "app/engine/bookmarks/folder_bookmark.h"
#include "app/engine/registry/storage_connection_state.h"
#include "app/mapping/database_pool.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_observation.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_exception_barrier.h"
#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/services/network/network_monitor.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/menu_bar/last_backup_text.h"
#include "core/platform/notification_center.h"
#include "core/platform/preview_mode.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/report_detail_request.h"
#include "core/reports/reports_store.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>

namespace tarnwick {

namespace {

const QString tag = QStringLiteral("[BackupViewModel]");

void log(const QString& message, LogLevel level)
{
    AppLogger::log(message, level);
}

} // namespace

// Only this constructor binds to the application-wide connection, network and defaults objects;
// the constructor that takes injected services skips all of it, so tests drive these flags through
// the setters.
BackupViewModel::BackupViewModel(QObject* parent)
    : BackupViewModel(BackupServices::live(), parent)
{
    // The application's connection and network state follow the shared objects.
    auto& connection = StorageConnectionState::shared();
    // Both values are read on either signal, so one handler keeps the pair consistent; the
    // immediate call below seeds them, since the signals fire only on change.
    auto follow = [this, &connection] {
        setHasCheckedConnection(connection.hasCheckedConnection());
        setStorageConnected(connection.isConnected());
    };
    connect(&connection, &StorageConnectionState::isConnectedChanged, this, follow);
    connect(&connection, &StorageConnectionState::hasCheckedConnectionChanged, this, follow);
    follow();
    auto& network = NetworkMonitor::shared();
    connect(&network, &NetworkMonitor::isConnectedChanged, this,
        [this, &network] { setNetworkConnected(network.isConnected()); });
    setNetworkConnected(network.isConnected());
    // Followed as it changes (the settings screen writes it), not read once for the window's life.
    const auto readGodMode
        = [this] { setGodModeEnabled(BackupConstants::sharedDefaults().boolValue(QStringLiteral("debug.godMode"))); };
    // Fires on any defaults change, not just this key; setGodModeEnabled drops equal values, so
    // unrelated changes emit nothing.
    NotificationCenter::defaultCenter().observe(
        SharedDefaults::didChangeNotification, this, [readGodMode](const QVariantMap&) { readGodMode(); });
    readGodMode();
}

// The services are optional piecemeal: account observation and application registration are
// skipped when absent, and registration is also skipped in preview mode. observeLocalMappings only
// connects to backupItemsChanged, so no observation starts until a list is set.
BackupViewModel::BackupViewModel(BackupServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_uploadRows(this)
{
    // Only the interval is set here; this constructor does not start the timer.
    m_retirementTimer.setInterval(rowRetirementTickMs);
    connect(&m_retirementTimer, &QTimer::timeout, this, &BackupViewModel::retireFinishedRows);
    migrateLegacyBookmarks();
    subscribe();
    if (m_services.observeGoogleAccount)
        m_services.observeGoogleAccount(this, [this] { accountChanged(); });
    if (!PreviewMode::isActive() && m_services.registerWithApplication)
        m_services.registerWithApplication(this);
    observeLocalMappings();
}

BackupViewModel::~BackupViewModel() = default;

void BackupViewModel::subscribe()
{
    auto& center = NotificationCenter::defaultCenter();
    center.observe(QString::fromLatin1(headlessFinishedNotification), this, [this](const QVariantMap&) {
        log(tag + QStringLiteral(" Received backup finished notification, refreshing status"), LogLevel::Info);
        // The refresh is deferred to a later event-loop turn instead of running inside the
        // notification delivery.
        QTimer::singleShot(0, this, [this] { refreshDriveStatus(); });
    });
    center.observe(QString::fromLatin1(runScheduledNotification), this,
        [this](const QVariantMap&) { startScheduledBackupInForeground(); });
    center.observe(QString::fromLatin1(providerChangedNotification), this,
        [this](const QVariantMap&) { handleStorageProviderChange(); });
    // Throttles refreshes caused by report changes. Example: a refresh ran at t=0 and a change
    // arrives at t=2000, so one timer is armed for 5000−2000=3000 ms and fires at t=5000. Further
    // changes before then stop at the pending check. A change at t=6000 refreshes at once. The
    // last-backup text is re-announced on every change regardless.
    if (m_services.reports) {
        // At most one refresh request per 5 seconds; a change inside the window is delivered at its end.
        connect(&m_services.reports(), &ReportsStore::reportsChanged, this, [this] {
            // The last-backup text reads the reports.
            Q_EMIT backedUpStateChanged();
            // The clock service is called unconditionally here, so a services set with reports
            // must also supply a clock.
            const QDateTime now = m_services.clock().now();
            if (!m_lastReportsRefresh.isValid() || m_lastReportsRefresh.msecsTo(now) >= refreshCooldownMs) {
                m_lastReportsRefresh = now;
                refreshDriveStatus();
                return;
            }
            if (m_reportsRefreshPending)
                return;
            m_reportsRefreshPending = true;
            QTimer::singleShot(int(refreshCooldownMs - m_lastReportsRefresh.msecsTo(now)), this, [this] {
                m_reportsRefreshPending = false;
                m_lastReportsRefresh = m_services.clock().now();
                refreshDriveStatus();
            });
        });
    }
}

// Drivers and loading.

QCoro::Task<void> BackupViewModel::resolveDrivers()
{
    // Checked after the await, because the view model may have been destroyed while the driver was
    // being resolved.
    QPointer<BackupViewModel> self(this);
    const StorageProviderIdentifier provider = m_services.activeProvider();
    try {
        auto resolving = m_services.driverFor(provider);
        std::shared_ptr<StorageDriver> driver = co_await std::move(resolving);
        if (!self)
            co_return;
        m_backupDriver = m_services.makeBackupDriver(driver);
        m_restoreDriver = m_services.makeRestoreDriver(driver);
    } catch (...) {
        log(tag + QStringLiteral(" Failed to initialize backup/restore drivers: ") + describeCurrentException(),
            LogLevel::Error);
    }
}

void BackupViewModel::handleStorageProviderChange()
{
    // The old provider's drivers are dropped at once, so nothing uses them while the new ones
    // resolve.
    m_backupDriver.reset();
    m_restoreDriver.reset();
    // The lambda captures nothing and takes the QPointer as a parameter, so the coroutine frame
    // keeps its own copy after the lambda temporary is gone.
    auto reresolve = [](QPointer<BackupViewModel> self) -> QCoro::Task<void> {
        if (!self)
            co_return;
        // The services are copied into the frame, so the callables stay valid even if the view
        // model is destroyed mid-await.
        BackupServices services = self->m_services;
        try {
            auto resolving = services.driverFor(services.activeProvider());
            std::shared_ptr<StorageDriver> driver = co_await std::move(resolving);
            if (!self)
                co_return;
            self->m_backupDriver = services.makeBackupDriver(driver);
            self->m_restoreDriver = services.makeRestoreDriver(driver);
        } catch (...) {
            log(tag + QStringLiteral(" Re-resolve driver after provider change failed: ") + describeCurrentException(),
                LogLevel::Warn);
        }
    };
    // The caller does not await this task. Two quick provider changes start two resolutions, and
    // the one that finishes last sets the drivers.
    AppExceptionBarrier::detach(
        reresolve(QPointer<BackupViewModel>(this)), tag, QStringLiteral("driver re-resolution"));
}

QCoro::Task<void> BackupViewModel::loadFolders()
{
    QPointer<BackupViewModel> self(this);
    setIsLoadingBookmarks(true);
    // The vault UID is read on the main thread. The worker gets the UID by value and the defaults
    // through a raw pointer, so the defaults object must outlive the load.
    const QString vaultUID = m_services.activeVaultUID();
    SharedDefaults* defaults = &m_services.defaults();
    QFuture<BackupBookmarkCatalogLoadResult> loading
        = QtConcurrent::run([vaultUID, defaults] { return loadBackupBookmarkCatalog(vaultUID, *defaults); });
    const BackupBookmarkCatalogLoadResult catalog = co_await loading;
    // If the view model is gone, nothing is applied.
    if (!self)
        co_return;
    applyCatalog(catalog);
    finishLoadingFolders();
}

// The same load, run synchronously on the calling thread.
void BackupViewModel::reloadFolders()
{
    applyCatalog(loadBackupBookmarkCatalog(m_services.activeVaultUID(), m_services.defaults()));
    finishLoadingFolders();
}

void BackupViewModel::finishLoadingFolders()
{
    setIsLoadingBookmarks(false);
    // The wait flag is cleared before the call, so a waiting scheduled request starts exactly
    // once.
    if (!m_scheduledRunWaits)
        return;
    m_scheduledRunWaits = false;
    startScheduledBackupInForeground();
}

void BackupViewModel::applyCatalog(const BackupBookmarkCatalogLoadResult& catalog)
{
    // Folders chosen under other accounts are only looked up when this vault has no folders;
    // otherwise the notice is cleared.
    m_foldersLeftBehind = catalog.items.isEmpty()
        ? FoldersLeftBehind::find(m_services.defaults(), m_services.activeVaultUID())
        : FoldersLeftBehind {};
    setBackupItems(catalog.items);
    // Dates are merged, not replaced: entries for paths that are no longer listed stay stored, and
    // lastBackupText ignores them.
    for (auto it = catalog.lastBackupDates.cbegin(); it != catalog.lastBackupDates.cend(); ++it)
        m_lastBackupDates.insert(it.key(), it.value());
    // Emitted again after setBackupItems, so listeners see the merged dates.
    Q_EMIT backedUpStateChanged();
}

void BackupViewModel::screenShown()
{
    AppExceptionBarrier::detach(loadScreen(), tag, QStringLiteral("screen start-up"));
}

QCoro::Task<void> BackupViewModel::loadScreen()
{
    QPointer<BackupViewModel> self(this);
    BackupServices services = m_services;
    // The email is remembered first, so accountChanged during the load compares against the
    // current account and does not reload needlessly.
    if (services.googleAccountEmail)
        m_lastAccountEmail = services.googleAccountEmail();
    auto resolving = resolveDrivers();
    co_await std::move(resolving);
    // In preview mode, start-up stops once the drivers are resolved.
    if (!self || PreviewMode::isActive())
        co_return;
    if (services.prepareTokensForBackup) {
        auto preparing = services.prepareTokensForBackup();
        co_await std::move(preparing);
    }
    // A sign-in kept from an earlier session comes back here too when the window was the first to need it.
    if (services.restorePreviousSignIn)
        services.restorePreviousSignIn();
    // The connection is checked twice, 300 ms apart. A connection check requires the sleep service
    // too, because sleep is called without a presence check.
    if (services.checkConnection) {
        auto checking = services.checkConnection();
        co_await std::move(checking);
        auto pausing = services.sleep(std::chrono::milliseconds(300));
        co_await std::move(pausing);
        auto checkingAgain = services.checkConnection();
        co_await std::move(checkingAgain);
    }
    if (!self)
        co_return;
    auto loading = loadFolders();
    co_await std::move(loading);
    if (self)
        refreshDriveStatus();
}

// Reloads only when the email differs from the last one seen, with "" standing for no service or
// no account. Example: "" to a signed-in address reloads, and a repeated notification with the
// same address does nothing.
void BackupViewModel::accountChanged()
{
    const QString email = m_services.googleAccountEmail ? m_services.googleAccountEmail() : QString();
    if (email == m_lastAccountEmail)
        return;
    m_lastAccountEmail = email;
    auto reload = [](QPointer<BackupViewModel> self) -> QCoro::Task<void> {
        auto loading = self->loadFolders();
        co_await std::move(loading);
        if (self)
            self->refreshDriveStatus();
    };
    AppExceptionBarrier::detach(reload(QPointer<BackupViewModel>(this)), tag, QStringLiteral("account change"));
}

// The mapping rows of the listed folders, followed live.

void BackupViewModel::observeLocalMappings()
{
    connect(this, &BackupViewModel::backupItemsChanged, this, [this] {
        // Paths are canonicalised in list order, so reordering the list counts as a change.
        QStringList paths;
        for (const BackupItem& item : std::as_const(m_backupItems))
            paths.append(FileMappingStore::canonicalPath(item.path));
        restartMappingObservation(paths);
    });
}

void BackupViewModel::restartMappingObservation(const QStringList& canonicalPaths)
{
    // Skips when the paths are unchanged and either an observation is live or there is nothing to
    // observe. The same paths without a live observation (for example, the database was missing
    // before) try again.
    if (canonicalPaths == m_observedPaths && (m_observation || canonicalPaths.isEmpty()))
        return;
    m_observedPaths = canonicalPaths;
    // The old observation is destroyed first, so its signals stop before a new one exists.
    m_observation.reset();
    if (canonicalPaths.isEmpty()) {
        setLocalMappings({});
        return;
    }
    FileMappingDatabase* database = m_services.mappings ? m_services.mappings().db() : nullptr;
    // Without a mappings service or database, no observation starts and the local mappings keep
    // their previous values.
    if (!database)
        return;
    m_observation
        = std::make_unique<FileMappingObservation>(&database->dbWriter(), m_services.activeVaultUID(), canonicalPaths);
    connect(
        m_observation.get(), &FileMappingObservation::mappingsChanged, this, [this](const QList<FileMapping>& rows) {
            QHash<QString, FileMapping> byPath;
            for (const FileMapping& row : rows)
                byPath.insert(row.canonicalPath, row);
            setLocalMappings(std::move(byPath));
        });
    connect(m_observation.get(), &FileMappingObservation::failed, this, [](const QString& description) {
        log(tag + QStringLiteral(" Root observation failed: ") + description, LogLevel::Error);
    });
}

// Queries.

bool BackupViewModel::isBackedUp(const BackupItem& item) const
{
    // A folder counts as backed up if any of three checks passes, in order: its remote status says
    // so, its own local row is a folder row, or any local row lies beneath it. Example: /a/b
    // matches a row for /a/b/c.txt; the trailing slash keeps /a/bc from matching.
    const QString canonical = FileMappingStore::canonicalPath(item.path);
    const auto status = m_driveStatus.constFind(canonical);
    if (status != m_driveStatus.constEnd() && status->isBackedUp)
        return true;
    const auto row = m_localMappings.constFind(canonical);
    if (row != m_localMappings.constEnd() && row->isFolder)
        return true;
    const QString prefix = canonical + QLatin1Char('/');
    return std::any_of(m_localMappings.cbegin(), m_localMappings.cend(),
        [&prefix](const FileMapping& mapping) { return mapping.canonicalPath.startsWith(prefix); });
}

bool BackupViewModel::isBackedUp(const QString& itemID) const
{
    const auto found = item(itemID);
    // An unknown id counts as not backed up.
    return found && isBackedUp(*found);
}

bool BackupViewModel::isSelectedItemBackedUp() const
{
    if (!m_selectedItemID)
        return false;
    const auto found = item(m_selectedItemID->toString(QUuid::WithoutBraces));
    return found && isBackedUp(*found);
}

LastBackupStatus BackupViewModel::lastBackupStatus() const
{
    // Without a reports service the status is empty.
    if (!m_services.reports)
        return {};
    return LastBackupText::status(m_services.reports().reports(), m_services.activeVaultUID());
}

QString BackupViewModel::lastBackupText() const
{
    // The tray's rule: the active account's last good backup run of the activity reports. Only when the reports
    // hold no run at all (they keep 90 days) do the listed folders' own dates speak; dates of folders removed from
    // the list, or of another vault, stay stored but no longer speak for this list.
    if (m_services.reports && LastBackupText::hasAnyBackup(m_services.reports().reports()))
        return LastBackupText::text(lastBackupStatus().lastSucceeded);
    // Fallback: the newest valid date among the listed folders' stored dates and their remote
    // modification times. Example: stored dates on 3 and 5 and a remote time on 4 give 5; none at
    // all yields an empty optional for the text.
    std::optional<QDateTime> latest;
    auto consider = [&latest](const QDateTime& date) {
        if (date.isValid() && (!latest || date > *latest))
            latest = date;
    };
    for (const BackupItem& listed : m_backupItems) {
        const QString canonical = FileMappingStore::canonicalPath(listed.path);
        if (const auto date = m_lastBackupDates.constFind(canonical); date != m_lastBackupDates.constEnd())
            consider(*date);
        if (const auto status = m_driveStatus.constFind(canonical);
            status != m_driveStatus.constEnd() && status->lastRemoteModified)
            consider(*status->lastRemoteModified);
    }
    return LastBackupText::text(latest);
}

QString BackupViewModel::lastBackupFailureText() const
{
    return LastBackupText::failureText(lastBackupStatus());
}

void BackupViewModel::showLastBackupFailure()
{
    // Posts only when the status holds a failed run.
    if (const std::optional<BackupReport> failed = lastBackupStatus().failedRun)
        ReportDetailRequest::post(failed->id().toString(QUuid::WithoutBraces));
}

QStringList BackupViewModel::foldersLeftBehindNames() const
{
    QStringList names;
    for (const QString& path : m_foldersLeftBehind.paths)
        names.append(QFileInfo(path).fileName());
    return names;
}

QString BackupViewModel::foldersLeftBehindText() const
{
    return m_foldersLeftBehind.notice(m_services.activeProvider());
}

void BackupViewModel::addFoldersLeftBehind()
{
    // The paths are copied before the loop, so the loop does not read the member while addFolder
    // runs. The log counts the paths attempted.
    const QStringList paths = m_foldersLeftBehind.paths;
    for (const QString& path : paths)
        addFolder(path);
    AppLogger::log(
        tag + QStringLiteral(" Added %1 folder(s) chosen for another account").arg(paths.size()), LogLevel::Info);
}

QString BackupViewModel::etaText(const QString& percentString, const QString& key) const
{
    const auto percent = UploadProgressText::parsedPercent(percentString);
    // The key is canonicalised the same way as in setFileStartTime, so the lookup matches.
    const auto start = m_fileStartTimes.constFind(FileMappingStore::canonicalPath(key));
    // The result is empty when the percent does not parse or the file has no start time.
    if (!percent || start == m_fileStartTimes.constEnd())
        return {};
    return UploadProgressText::etaText(*percent, *start, m_services.clock().now()).value_or(QString());
}

// Setters and the QML forms of the state.

std::optional<BackupItem> BackupViewModel::item(const QString& itemID) const
{
    // A linear search. A malformed id string parses to a null QUuid and matches only an item whose
    // id is null.
    const QUuid id(itemID);
    for (const BackupItem& listed : m_backupItems) {
        if (listed.id == id)
            return listed;
    }
    return std::nullopt;
}

void BackupViewModel::setBackupItems(QList<BackupItem> items)
{
    m_backupItems = std::move(items);
    // The revision bump makes QML rows call isBackedUp again even though no row property changed.
    ++m_statusRevision;
    Q_EMIT backupItemsChanged();
    Q_EMIT backedUpStateChanged();
}

void BackupViewModel::setIsLoadingBookmarks(bool loading)
{
    if (m_isLoadingBookmarks == loading)
        return;
    m_isLoadingBookmarks = loading;
    Q_EMIT isLoadingBookmarksChanged();
}

void BackupViewModel::setSelectedItemID(std::optional<QUuid> id)
{
    if (m_selectedItemID == id)
        return;
    m_selectedItemID = id;
    Q_EMIT selectedItemIDChanged();
    Q_EMIT backedUpStateChanged();
}

void BackupViewModel::setDeletingItemID(std::optional<QUuid> id)
{
    if (m_deletingItemID == id)
        return;
    m_deletingItemID = id;
    Q_EMIT deletingItemIDChanged();
}

// Passing no status removes the key's entry. Either way the revision is bumped, even if nothing
// changed.
void BackupViewModel::setDriveStatus(const QString& key, std::optional<DriveBackedUpStatus> status)
{
    if (status)
        m_driveStatus.insert(key, *status);
    else
        m_driveStatus.remove(key);
    ++m_statusRevision;
    Q_EMIT backedUpStateChanged();
}

void BackupViewModel::setLocalMappings(QHash<QString, FileMapping> mappings)
{
    // There is no equality check, so each observation delivery bumps the revision.
    m_localMappings = std::move(mappings);
    ++m_statusRevision;
    Q_EMIT backedUpStateChanged();
}

void BackupViewModel::setIsCheckingDriveStatus(bool checking)
{
    if (m_isCheckingDriveStatus == checking)
        return;
    m_isCheckingDriveStatus = checking;
    Q_EMIT isCheckingDriveStatusChanged();
}

void BackupViewModel::setIsUploading(bool uploading)
{
    if (m_isUploading == uploading)
        return;
    m_isUploading = uploading;
    Q_EMIT isUploadingChanged();
}

void BackupViewModel::setOverallProgress(double progress)
{
    if (m_overallProgress == progress)
        return;
    m_overallProgress = progress;
    Q_EMIT overallProgressChanged();
}

void BackupViewModel::setHasActiveUploads(bool active)
{
    if (m_hasActiveUploads == active)
        return;
    m_hasActiveUploads = active;
    Q_EMIT hasActiveUploadsChanged();
}

void BackupViewModel::setIsAnalysing(bool analysing)
{
    if (m_isAnalysing == analysing)
        return;
    m_isAnalysing = analysing;
    Q_EMIT isAnalysingChanged();
}

void BackupViewModel::setAnalysingCount(qint64 count)
{
    if (m_analysingCount == count)
        return;
    m_analysingCount = count;
    Q_EMIT analysingCountChanged();
}

void BackupViewModel::setCurrentUnchangedCount(qint64 count)
{
    if (m_currentUnchangedCount == count)
        return;
    m_currentUnchangedCount = count;
    Q_EMIT currentUnchangedCountChanged();
}

void BackupViewModel::setFileStartTime(const QString& path, const QDateTime& time)
{
    m_fileStartTimes.insert(FileMappingStore::canonicalPath(path), time);
}

void BackupViewModel::setHasCheckedConnection(bool checked)
{
    if (m_hasCheckedConnection == checked)
        return;
    m_hasCheckedConnection = checked;
    // The four connection flags share connectionChanged, so each setter emits it only on a real
    // change.
    Q_EMIT connectionChanged();
}

void BackupViewModel::setStorageConnected(bool connected)
{
    if (m_isStorageConnected == connected)
        return;
    m_isStorageConnected = connected;
    Q_EMIT connectionChanged();
}

void BackupViewModel::setNetworkConnected(bool connected)
{
    if (m_isNetworkConnected == connected)
        return;
    m_isNetworkConnected = connected;
    Q_EMIT connectionChanged();
}

void BackupViewModel::setScheduleActive(bool active)
{
    if (m_isScheduleActive == active)
        return;
    m_isScheduleActive = active;
    Q_EMIT connectionChanged();
}

void BackupViewModel::setGodModeEnabled(bool enabled)
{
    if (m_godModeEnabled == enabled)
        return;
    m_godModeEnabled = enabled;
    Q_EMIT godModeEnabledChanged();
}

bool BackupViewModel::isEncryptionActive() const
{
    // False in preview mode or when the service is absent.
    return !PreviewMode::isActive() && m_services.currentEncryptionFlag && m_services.currentEncryptionFlag();
}

WindowOverlay* BackupViewModel::overlay() const
{
    return m_services.overlay ? &m_services.overlay() : nullptr;
}

void BackupViewModel::toast(const QString& message, bool isSuccess)
{
    if (m_services.messages)
        m_services.messages().show(message, isSuccess, isSuccess ? 2.0 : 2.5);
}

void BackupViewModel::toastPartial(const QString& message)
{
    if (m_services.messages)
        m_services.messages().showPartial(message, 2.5);
}

QVariantList BackupViewModel::backupItemRows() const
{
    QVariantList rows;
    for (const BackupItem& listed : m_backupItems) {
        // Ids are formatted without braces, the same form that setSelectedItemIDText and item()
        // parse.
        rows.append(QVariantMap {
            { QStringLiteral("id"), listed.id.toString(QUuid::WithoutBraces) },
            { QStringLiteral("path"), listed.path },
            { QStringLiteral("name"), QFileInfo(listed.path).fileName() },
            { QStringLiteral("isMissing"), listed.isMissing },
            { QStringLiteral("needsAccessRenewal"), listed.needsAccessRenewal },
        });
    }
    return rows;
}

QString BackupViewModel::selectedItemIDText() const
{
    return m_selectedItemID ? m_selectedItemID->toString(QUuid::WithoutBraces) : QString();
}

void BackupViewModel::setSelectedItemIDText(const QString& id)
{
    // Empty text clears the selection; a malformed string selects a null QUuid instead of
    // clearing.
    setSelectedItemID(id.isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid(id)));
}

QString BackupViewModel::deletingItemIDText() const
{
    return m_deletingItemID ? m_deletingItemID->toString(QUuid::WithoutBraces) : QString();
}

QVariantMap BackupViewModel::fileStatusMap() const
{
    QVariantMap map;
    // The QHash is copied into a QVariantMap, which orders its keys.
    for (auto it = m_fileStatus.cbegin(); it != m_fileStatus.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QVariantMap BackupViewModel::fileProgressMap() const
{
    QVariantMap map;
    for (auto it = m_fileProgress.cbegin(); it != m_fileProgress.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QStringList BackupViewModel::ignorePatterns() const
{
    const QString key = QStringLiteral("app.ignoredPatterns");
    SharedDefaults& defaults = m_services.defaults();
    // The defaults apply only when the key is absent; a stored empty list means no patterns at
    // all.
    if (!defaults.contains(key))
        return FolderChangeAnalysis::defaultIgnorePatterns();
    return defaults.stringList(key);
}

} // namespace tarnwick
