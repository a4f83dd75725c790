/*
 * Holds the restore screen's browsing state: it builds a cached restore driver for the active
 * provider and loads the backup tree through it, either as one root or, in God Mode on Google
 * Drive, as several root candidates. loadRoots records where the screen is, loadTree picks the
 * mode, and loadSingleRoot or discoverRootCandidates lists remote items and turns them into
 * name-sorted CloudNodes. For the single root, a size task then runs without being awaited.
 * Revisions load per selected file, and a request counter plus the shared m_alive flag drop
 * answers that arrive after a newer request or after destruction.
 */
#include "app/restore/restore_view_model.h"

#include "app/restore/shown_file_size.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error_code.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_connection_state.h"
#include "app/engine/restore/default_restore_driver.h"
#include "app/engine/restore/restore_mapping_reader.h"
#include "app/mapping/file_mapping_store.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/services/app_logger.h"
#include "app/services/errors/network_request_error.h"
#include "app/services/messages/window_overlay.h"
#include "app/services/network/network_monitor.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"
#include "core/storage/storage_error.h"

#include <QCollator>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace tarnwick {

namespace {

const QString logTag = QStringLiteral("[RestoreViewModel] ");

// Rethrows the captured exception to test its type. It is true only for an Error whose domain and
// code both match; any other exception type gives false. The pointer must hold an exception, and
// each caller here passes one taken in a catch block.
bool hasCode(std::exception_ptr error, const char* domain, int code)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        return failure.domain() == QLatin1String(domain) && failure.code() == code;
    } catch (...) {
        return false;
    }
}

// Callers use this to keep a lost connection out of the error banner, since the screen already
// shows connectivity.
bool isOffline(std::exception_ptr error)
{
    return hasCode(error, NetworkRequestError::domainName, NetworkRequestError::notConnectedToInternet);
}

// Shortens ids for log lines. An id of six or fewer characters is returned unchanged, while
// "abcdefgh" becomes "abc…fgh".
QString shortID(const QString& id)
{
    if (id.size() <= 6)
        return id;
    return id.left(3) + QChar(0x2026) + id.right(3);
}

} // namespace

// Delegates to the main constructor with the live services, then mirrors the two singletons. Each
// setter is called once after connecting because the signals report only later changes; the fields
// start as storage false and network true, so this first call emits only when the real state
// differs.
RestoreViewModel::RestoreViewModel(QObject* parent)
    : RestoreViewModel(RestoreServices::live(), parent)
{
    StorageConnectionState& storage = StorageConnectionState::shared();
    connect(&storage, &StorageConnectionState::isConnectedChanged, this,
        [this, &storage] { setStorageConnected(storage.isConnected()); });
    setStorageConnected(storage.isConnected());
    NetworkMonitor& network = NetworkMonitor::shared();
    connect(&network, &NetworkMonitor::isConnectedChanged, this,
        [this, &network] { setNetworkConnected(network.isConnected()); });
    setNetworkConnected(network.isConnected());
}

// Emits only on a real change, so repeated notifications with the same value do not refresh the
// screen.
void RestoreViewModel::setStorageConnected(bool connected)
{
    if (m_isStorageConnected == connected)
        return;
    m_isStorageConnected = connected;
    Q_EMIT isStorageConnectedChanged();
}

void RestoreViewModel::setNetworkConnected(bool connected)
{
    if (m_isNetworkConnected == connected)
        return;
    m_isNetworkConnected = connected;
    Q_EMIT isNetworkConnectedChanged();
}

// Returns null when the services carry no overlay factory.
QObject* RestoreViewModel::overlayObject() const
{
    return m_services.overlay ? &m_services.overlay() : nullptr;
}

// Preferences and tree rows are set before the observer is registered, so the screen has values
// before any change notification arrives.
RestoreViewModel::RestoreViewModel(RestoreServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    refreshPreferences();
    publishTreeRows();
    // The preferences shown follow each change as it is written, so nothing polls them.
    NotificationCenter::defaultCenter().observe(
        SharedDefaults::didChangeNotification, this, [this](const QVariantMap&) { refreshPreferences(); });
}

// Coroutines keep their own copy of this flag and check it before touching members after an await.
RestoreViewModel::~RestoreViewModel()
{
    *m_alive = false;
}

// The previous service's connections to this object are cut first, so a replaced service can no
// longer emit connectionChanged here.
void RestoreViewModel::attach(std::weak_ptr<GoogleAuthService> authService)
{
    if (const std::shared_ptr<GoogleAuthService> previous = m_authService.lock())
        disconnect(previous.get(), nullptr, this, nullptr);
    m_authService = std::move(authService);
    if (const std::shared_ptr<GoogleAuthService> service = m_authService.lock())
        connect(service.get(), &GoogleAuthService::signedInUserChanged, this, &RestoreViewModel::connectionChanged);
    // The provider-change observer is registered only once, however often attach is called.
    if (!m_observesProviderChanges) {
        m_observesProviderChanges = true;
        // Delivered on the poster's thread; the driver is dropped on this object's.
        NotificationCenter::defaultCenter().observe(AuthManager::storageProviderDidChange, this,
            [this](const QVariantMap&) { QMetaObject::invokeMethod(this, [this] { dropRestoreDriver(); }); });
    }
    // Emitted even when the same service is attached again, so isProviderConnected is always read
    // afresh.
    Q_EMIT connectionChanged();
}

// Without a factory this attaches an empty pointer, which clears the link to any earlier service.
void RestoreViewModel::attachAuthService()
{
    attach(m_services.googleAuthService ? m_services.googleAuthService() : nullptr);
}

// The next ensureRestoreDriver call builds a driver for whichever provider is active then.
void RestoreViewModel::dropRestoreDriver()
{
    m_restoreDriver.reset();
    refreshPreferences();
    Q_EMIT connectionChanged();
}

// For Google Drive, connected means a signed-in user on the attached service, and a missing or
// expired service gives false. For other providers it only means a driver has been built.
bool RestoreViewModel::isProviderConnected() const
{
    if (m_services.activeProvider() != StorageProviderIdentifier::googleDrive)
        return m_restoreDriver != nullptr;
    const std::shared_ptr<GoogleAuthService> service = m_authService.lock();
    return service && service->signedInUser().has_value();
}

bool RestoreViewModel::hasContent() const
{
    return m_isMultiRootMode ? !m_rootCandidates.isEmpty() : !m_rootNodes.isEmpty();
}

// Returns the cached driver or asks the services for a storage driver of the active provider and
// wraps it. A failure of driverFor propagates to the caller.
QCoro::Task<std::shared_ptr<RestoreDriver>> RestoreViewModel::ensureRestoreDriver()
{
    if (m_restoreDriver)
        co_return m_restoreDriver;
    const StorageProviderIdentifier provider = m_services.activeProvider();
    auto asking = m_services.driverFor(provider);
    std::shared_ptr<StorageDriver> storageDriver = co_await std::move(asking);
    // Checked again because another call may have built the driver while this one awaited. The
    // first to finish is kept, the later storage driver is discarded, and connectionChanged fires
    // only once.
    if (!m_restoreDriver) {
        m_restoreDriver = std::make_shared<DefaultRestoreDriver>(std::move(storageDriver));
        Q_EMIT connectionChanged();
    }
    co_return m_restoreDriver;
}

// --- Roots ---

QCoro::Task<void> RestoreViewModel::loadRoots(bool godModeEnabled)
{
    // Taken before loading, because loading replaces the nodes this place is read from.
    const BrowsingPlace place = browsingPlace();
    setRefreshing(true);
    setErrorMessage(std::nullopt);
    auto loading = loadTree(godModeEnabled);
    co_await std::move(loading);
    auto returning = returnTo(place);
    co_await std::move(returning);
}

QCoro::Task<void> RestoreViewModel::loadTree(bool godModeEnabled)
{
    // Multi-root discovery happens only for Google Drive with God Mode on; every other case loads
    // a single root.
    if (m_services.activeProvider() == StorageProviderIdentifier::googleDrive && godModeEnabled) {
        std::optional<QList<RootCandidate>> candidates;
        std::exception_ptr failure;
        // A discovery failure is logged and treated like finding too few candidates, not reported
        // to the screen.
        try {
            auto discovering = discoverRootCandidates();
            candidates = co_await std::move(discovering);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            AppLogger::log(logTag + QStringLiteral("multi-root discovery failed, falling back to single-root: ")
                    + describeException(failure),
                LogLevel::Warn);
        }
        // With fewer than two candidates the single root is shown. Nodes already built for a lone
        // candidate are deleted here because no setter took them; for example, one candidate with
        // three children means three nodes deleted.
        if (!candidates || candidates->size() < 2) {
            if (candidates) {
                for (const RootCandidate& candidate : std::as_const(*candidates))
                    qDeleteAll(candidate.children);
            }
            setMultiRootMode(false);
            setRootCandidates({});
            auto loading = loadSingleRoot();
            co_await std::move(loading);
            co_return;
        }
        // Counted before the list is moved into the setter below.
        const qsizetype count = candidates->size();
        // Single-root state is cleared, and no backup total is computed in multi-root mode.
        setRootNodes({});
        setRootFolderId(std::nullopt);
        setBackupTotalSize(std::nullopt);
        setCalculatingSize(false);
        setRootCandidates(std::move(*candidates));
        setMultiRootMode(true);
        AppLogger::log(logTag + QStringLiteral("multi-root mode: surfacing ") + QString::number(count)
                + QStringLiteral(" TarnwickBackup candidates"),
            LogLevel::Info);
        co_return;
    }
    setMultiRootMode(false);
    setRootCandidates({});
    auto loading = loadSingleRoot();
    co_await std::move(loading);
}

// The root id comes from the stored root mapping first and otherwise from the driver's search. If
// neither finds one, the tree stays empty with no error message.
QCoro::Task<void> RestoreViewModel::loadSingleRoot()
{
    setRootNodes({});
    setRootFolderId(std::nullopt);
    std::exception_ptr failure;
    try {
        auto preparing = ensureRestoreDriver();
        const std::shared_ptr<RestoreDriver> driver = co_await std::move(preparing);
        auto reading = RestoreMappingReader::rootMapping();
        const std::optional<FileMapping> row = co_await std::move(reading);
        QString rootID;
        if (row) {
            rootID = row->driveFileID;
            setRootFolderId(rootID);
        } else {
            auto searching = driver->findBackupRootFolderID();
            const std::optional<QString> found = co_await std::move(searching);
            if (!found) {
                setRootFolderId(std::nullopt);
                setRootNodes({});
                co_return;
            }
            rootID = *found;
        }
        auto listing = driver->listChildren(rootID);
        const QList<CloudItem> items = co_await std::move(listing);
        auto building = makeNodes(items);
        QList<CloudNode*> nodes = co_await std::move(building);
        sortByName(nodes);
        setRootFolderId(rootID);
        bool inAppData = false;
        // A failed app-data probe is not fatal; the root is then shown as outside the app data
        // folder.
        try {
            auto probing = driver->isInAppDataFolder(rootID);
            inAppData = co_await std::move(probing);
        } catch (...) {
            inAppData = false;
        }
        setRootIsAppData(inAppData);
        setRootNodes(nodes);
        // Set before the size task starts; the task clears it when it finishes or fails.
        setCalculatingSize(true);
        // Guarded pointers let the task skip nodes deleted if the tree is replaced before it runs.
        QList<QPointer<CloudNode>> sized;
        for (CloudNode* node : std::as_const(nodes))
            sized.append(node);
        // Not awaited, so the tree appears before the total is known.
        runBackupSizeTask(std::move(sized));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Any failure leaves an empty tree. Offline and missing-token errors are kept out of the
    // banner, because the screen's connection state already covers them.
    setRootFolderId(std::nullopt);
    setRootNodes({});
    const QString description = describeException(failure);
    if (!isOffline(failure) && !description.contains(QStringLiteral("No access token")))
        setErrorMessage(description);
}

// Throws unauthorized without a sign-in service and returns an empty list for fewer than two
// backup folders. A folder whose listing fails is skipped with a warning, and an empty folder is
// dropped unless it is the current root. For example, with A current and empty, B holding two
// items and C failing, the candidates are A and B.
QCoro::Task<QList<RootCandidate>> RestoreViewModel::discoverRootCandidates()
{
    const std::shared_ptr<GoogleAuthService> service = m_authService.lock();
    if (!service)
        throw makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("Not signed in to Google Drive"));
    const std::shared_ptr<TokenProvider> tokenProvider = m_services.googleTokenProvider(m_authService);
    auto asking = tokenProvider->accessToken();
    const QString token = co_await std::move(asking);
    auto querying = m_services.listBackupRootFolders(token);
    const QList<DriveFolderResolver::FolderListItem> folders = co_await std::move(querying);
    if (folders.size() < 2)
        co_return QList<RootCandidate>();

    auto reading = RestoreMappingReader::rootMapping();
    const std::optional<FileMapping> row = co_await std::move(reading);
    const std::optional<QString> currentID = row ? std::optional<QString>(row->driveFileID) : std::nullopt;
    auto preparing = ensureRestoreDriver();
    const std::shared_ptr<RestoreDriver> driver = co_await std::move(preparing);

    // All listings start at once; results are taken back in folder order.
    std::vector<QCoro::Task<QList<CloudItem>>> listings;
    listings.reserve(folders.size());
    for (const DriveFolderResolver::FolderListItem& folder : folders)
        listings.push_back(driver->listChildren(folder.id));
    QList<std::optional<QList<CloudItem>>> results;
    // Every index gets an entry, including an empty one for a failure, so results[i] always
    // matches folders[i] below.
    for (size_t index = 0; index < listings.size(); ++index) {
        try {
            QList<CloudItem> items = co_await std::move(listings[index]);
            results.append(std::move(items));
        } catch (...) {
            AppLogger::log(logTag + QStringLiteral("failed to list children for root candidate ")
                    + shortID(folders[qsizetype(index)].id) + QStringLiteral(": ") + describeCurrentException(),
                LogLevel::Warn);
            results.append(std::nullopt);
        }
    }

    QList<RootCandidate> candidates;
    for (qsizetype index = 0; index < folders.size(); ++index) {
        if (!results[index])
            continue;
        auto building = makeNodes(*results[index]);
        QList<CloudNode*> nodes = co_await std::move(building);
        sortByName(nodes);
        const DriveFolderResolver::FolderListItem& folder = folders[index];
        // The current root is the folder matching the stored root mapping, if there is one.
        const bool isCurrent = currentID && *currentID == folder.id;
        if (!isCurrent && nodes.isEmpty())
            continue;
        candidates.append({ folder.id, folder.createdTime, folder.modifiedTime, isCurrent, nodes });
    }
    co_return candidates;
}

// Reads mappings one item at a time. The nodes are created without a parent, so the caller owns
// them and must delete them if it discards them.
QCoro::Task<QList<CloudNode*>> RestoreViewModel::makeNodes(QList<CloudItem> items)
{
    QList<CloudNode*> nodes;
    nodes.reserve(items.size());
    for (const CloudItem& item : std::as_const(items)) {
        auto reading = RestoreMappingReader::mappingForRemoteID(item.id);
        const std::optional<FileMapping> row = co_await std::move(reading);
        // The name a user knows comes from the mapped local path, so "/docs/report.pdf" gives
        // "report.pdf"; an unmapped item keeps its remote name.
        const QString name = row ? QFileInfo(row->canonicalPath).fileName() : item.name;
        nodes.append(new CloudNode(CloudItem { item.id, name, DefaultRestoreDriver::fileMimeType, std::nullopt,
            shownFileSize(item.size, row), item.isFolder }));
    }
    co_return nodes;
}

// The sort is stable, so names equal under the collator, such as ones differing only in case, keep
// their listing order.
void RestoreViewModel::sortByName(QList<CloudNode*>& nodes)
{
    const QCollator collator = nameCollator();
    std::stable_sort(nodes.begin(), nodes.end(),
        [&collator](CloudNode* a, CloudNode* b) { return collator.compare(a->item().name, b->item().name) < 0; });
}

QCollator RestoreViewModel::nameCollator()
{
    // Names sort as the file manager sorts them: picture-2 before picture-10, letter case aside. The C locale's
    // collation compares code points only, so it gives way to a real one.
    const QLocale system = QLocale::system();
    QCollator collator(system.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : system);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

QCoro::Task<QList<CloudNode*>> RestoreViewModel::fetchChildNodes(
    QString parentID, std::shared_ptr<RestoreDriver> driver)
{
    auto listing = driver->listChildren(parentID);
    const QList<CloudItem> items = co_await std::move(listing);
    auto building = makeNodes(items);
    QList<CloudNode*> nodes = co_await std::move(building);
    sortByName(nodes);
    co_return nodes;
}

// Does nothing for a null node or one already listed. The guarded pointer detects a node deleted
// while awaiting, for instance by a reload, and the fetched children are then deleted because
// nothing else owns them.
QCoro::Task<void> RestoreViewModel::loadChildren(CloudNode* node)
{
    if (!node || node->isListed())
        co_return;
    const QPointer<CloudNode> guarded(node);
    const QString parentID = node->item().id;
    std::exception_ptr failure;
    try {
        auto preparing = ensureRestoreDriver();
        const std::shared_ptr<RestoreDriver> driver = co_await std::move(preparing);
        auto fetching = fetchChildNodes(parentID, driver);
        QList<CloudNode*> children = co_await std::move(fetching);
        if (!guarded) {
            qDeleteAll(children);
            co_return;
        }
        // Each child is watched before the parent takes ownership of the children.
        for (CloudNode* child : std::as_const(children))
            watchNode(child);
        guarded->setChildren(std::move(children));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    const QString description = describeException(failure);
    // Offline, 401 and signed-out failures stay silent, since the screen shows those states
    // elsewhere.
    if (isOffline(failure) || hasCode(failure, "GoogleAuthService", 401)
        || description.contains(QStringLiteral("User is not signed in"))
        || description.contains(QStringLiteral("No access token")))
        co_return;
    setErrorMessage(QStringLiteral("Failed to load children: ") + description);
}

// --- Revisions ---

QCoro::Task<void> RestoreViewModel::loadRevisions(std::optional<QString> nodeID, std::optional<QString> keptRevisionID)
{
    // Any later request raises the counter, so this request's number identifies it when its answer
    // arrives.
    const quint64 request = ++m_revisionRequest;
    // Cleared at once so the previous file's revisions are never shown against the new selection.
    setRevisions({});
    setSelectedRevisionId(std::nullopt);
    CloudNode* node = nodeID ? findNode(*nodeID) : nullptr;
    // A missing node or a folder ends the request with nothing loading.
    if (!node || node->isFolder()) {
        setLoadingRevisions(false);
        co_return;
    }
    const QString id = *nodeID;
    const QString fileID = node->item().id;
    const std::shared_ptr<bool> alive = m_alive;
    // The && order makes sure members are read only while the object still exists.
    const auto answered
        = [this, alive, request, id] { return *alive && request == m_revisionRequest && m_selectedNodeId == id; };
    setLoadingRevisions(true);
    setErrorMessage(std::nullopt);
    std::exception_ptr failure;
    try {
        auto preparing = ensureRestoreDriver();
        const std::shared_ptr<RestoreDriver> driver = co_await std::move(preparing);
        auto listing = driver->listRevisions(fileID);
        QList<FileRevision> revisions = co_await std::move(listing);
        auto reading = RestoreMappingReader::mappingForRemoteID(fileID);
        const std::optional<FileMapping> row = co_await std::move(reading);
        // Each revision's size is converted to the size the user knows for this file's mapping.
        for (FileRevision& revision : revisions)
            revision.size = shownFileSize(revision.size, row);
        if (answered()) {
            // Times compare as plain text, newest first; a revision without a time sorts as the empty text.
            // Sorting positions rather than the records themselves keeps GCC 12 from a false uninitialised warning.
            std::vector<qsizetype> order(size_t(revisions.size()));
            for (qsizetype index = 0; index < revisions.size(); ++index)
                order[size_t(index)] = index;
            std::stable_sort(order.begin(), order.end(), [&revisions](qsizetype a, qsizetype b) {
                // The comparison is descending, so the times "B", "A" and none sort as B, A, none.
                return revisions[a].modifiedTime.value_or(QString()) > revisions[b].modifiedTime.value_or(QString());
            });
            QList<FileRevision> sorted;
            sorted.reserve(revisions.size());
            for (const qsizetype index : order)
                sorted.append(revisions[index]);
            // The newest is picked by default. A kept id that is still listed replaces it, while
            // one that has disappeared leaves the newest picked.
            std::optional<QString> picked = sorted.isEmpty() ? std::nullopt : std::optional<QString>(sorted.first().id);
            if (keptRevisionID
                && std::any_of(sorted.cbegin(), sorted.cend(),
                    [&keptRevisionID](const FileRevision& revision) { return revision.id == *keptRevisionID; }))
                picked = keptRevisionID;
            setRevisions(std::move(sorted));
            setSelectedRevisionId(picked);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // An outdated request changes nothing, not even the loading flag, which now belongs to the
    // newer request.
    if (!answered())
        co_return;
    if (failure) {
        const QString description = describeException(failure);
        // A cancelled request keeps whatever list is shown and sets no message.
        const bool cancelled = hasCode(failure, NetworkRequestError::domainName, NetworkRequestError::cancelled)
            || hasCode(failure, "StorageError", int(StorageError::Case::cancelled));
        if (!cancelled) {
            setRevisions({});
            if (!isOffline(failure) && !description.contains(QStringLiteral("No access token")))
                setErrorMessage(QStringLiteral("Could not load revisions: ") + description);
        }
    }
    setLoadingRevisions(false);
}

// --- Lookup and reset ---

CloudNode* RestoreViewModel::findNode(const QString& id) const
{
    if (m_isMultiRootMode) {
        for (const RootCandidate& candidate : m_rootCandidates) {
            if (CloudNode* found = findNode(id, candidate.children))
                return found;
        }
        return nullptr;
    }
    return findNode(id, m_rootNodes);
}

// Depth-first search that follows only folders whose children have been listed, so ids inside
// unlisted folders are not found.
CloudNode* RestoreViewModel::findNode(const QString& id, const QList<CloudNode*>& nodes)
{
    for (CloudNode* node : nodes) {
        if (node->id() == id)
            return node;
        if (node->children()) {
            if (CloudNode* found = findNode(id, *node->children()))
                return found;
        }
    }
    return nullptr;
}

// Ends by dropping the driver, so the next load builds one for the provider active then.
void RestoreViewModel::resetBrowsingState()
{
    setRootNodes({});
    setRootFolderId(std::nullopt);
    setRootCandidates({});
    setMultiRootMode(false);
    setRevisions({});
    setSelectedRevisionId(std::nullopt);
    setSelectedNodeId(std::nullopt);
    setBackupTotalSize(std::nullopt);
    setCalculatingSize(false);
    dropRestoreDriver();
}

// --- God Mode delete ---

QCoro::Task<void> RestoreViewModel::deleteRemoteFolder(CloudNode* node)
{
    // Copied before any await, so the log lines below do not read the node again.
    const CloudItem item = node->item();
    AppLogger::log(
        logTag + QStringLiteral("God Mode Deleting remote folder id=") + item.id + QStringLiteral(" name=") + item.name,
        LogLevel::Warn);
    auto preparing = ensureRestoreDriver();
    const std::shared_ptr<RestoreDriver> driver = co_await std::move(preparing);
    const std::shared_ptr<StorageDriver> storageDriver = driver->storageDriver();
    auto asking = storageDriver->tokenProvider();
    const std::shared_ptr<TokenProvider> tokenProvider = co_await std::move(asking);
    // An absent token provider is reported as unauthorized; a failed deletion propagates to the
    // caller unchanged.
    if (!tokenProvider)
        throw makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("Not signed in to storage provider"));
    auto deleting = storageDriver->storageProvider().deleteItem(item.id, tokenProvider);
    co_await std::move(deleting);
    AppLogger::log(logTag + QStringLiteral("Successfully deleted remote folder ") + item.name, LogLevel::Info);
}

// --- Sizes ---

namespace {

// The sum of walks that are already running; the first failure is thrown once every one of them has ended.
QCoro::Task<qint64> sumOfAll(std::vector<QCoro::Task<qint64>> walks)
{
    qint64 total = 0;
    std::exception_ptr failure;
    for (QCoro::Task<qint64>& child : walks) {
        try {
            total += co_await std::move(child);
        } catch (...) {
            // Only the first failure is kept, and later tasks are still awaited. With walks giving
            // 10, a failure and 5, the 5 is awaited and the first failure is then rethrown.
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return total;
}

// Listed files at the size a user knows them by.
QCoro::Task<QList<CloudItem>> withShownSizes(QList<CloudItem> items)
{
    for (CloudItem& item : items) {
        // Folders keep their listed size because a walk sums their contents instead.
        if (item.isFolder)
            continue;
        auto reading = RestoreMappingReader::mappingForRemoteID(item.id);
        const std::optional<FileMapping> row = co_await std::move(reading);
        item.size = shownFileSize(item.size, row);
    }
    co_return items;
}

} // namespace

// A file counts as 1 or as its size, with a missing size taken as 0. A folder is listed and its
// entries are walked together; sizes are converted only when summing. A folder with files of 3 and
// 4 bytes and a subfolder holding a 5-byte file gives 12, or 3 when counting.
QCoro::Task<qint64> RestoreViewModel::walk(CloudItem item, std::shared_ptr<RestoreDriver> driver, bool countFiles)
{
    // A node's own size is shown already; listed files are brought to theirs here.
    if (!item.isFolder)
        co_return countFiles ? 1 : item.size.value_or(0);
    auto listing = driver->listChildren(item.id);
    QList<CloudItem> entries = co_await std::move(listing);
    if (!countFiles) {
        auto sizing = withShownSizes(std::move(entries));
        entries = co_await std::move(sizing);
    }
    // Every sub-walk starts at once.
    std::vector<QCoro::Task<qint64>> walks;
    walks.reserve(entries.size());
    for (const CloudItem& entry : entries)
        walks.push_back(walk(entry, driver, countFiles));
    auto summing = sumOfAll(std::move(walks));
    const qint64 total = co_await std::move(summing);
    co_return total;
}

QCoro::Task<qint64> RestoreViewModel::size(CloudNode* node, std::shared_ptr<RestoreDriver> driver)
{
    auto walking = walk(node->item(), std::move(driver), false);
    const qint64 total = co_await std::move(walking);
    co_return total;
}

QCoro::Task<qint64> RestoreViewModel::fileCount(CloudNode* node, std::shared_ptr<RestoreDriver> driver)
{
    auto walking = walk(node->item(), std::move(driver), true);
    const qint64 count = co_await std::move(walking);
    co_return count;
}

// All roots are walked at once; an empty list sums to 0.
QCoro::Task<qint64> RestoreViewModel::calculateBackupTotalSize(
    QList<CloudNode*> nodes, std::shared_ptr<RestoreDriver> driver)
{
    std::vector<QCoro::Task<qint64>> walks;
    for (CloudNode* node : std::as_const(nodes))
        walks.push_back(walk(node->item(), driver, false));
    auto summing = sumOfAll(std::move(walks));
    const qint64 total = co_await std::move(summing);
    co_return total;
}

// Failures are swallowed. The total then stays unset and only the calculating flag is cleared.
QCoro::Task<void> RestoreViewModel::runBackupSizeTask(QList<QPointer<CloudNode>> nodes)
{
    const std::shared_ptr<bool> alive = m_alive;
    try {
        auto preparing = ensureRestoreDriver();
        const std::shared_ptr<RestoreDriver> driver = co_await std::move(preparing);
        QList<CloudNode*> present;
        for (const QPointer<CloudNode>& node : std::as_const(nodes)) {
            if (node)
                present.append(node);
        }
        auto summing = calculateBackupTotalSize(present, driver);
        const qint64 total = co_await std::move(summing);
        // If the object was destroyed during the walk, the result is dropped without touching
        // members.
        if (!*alive)
            co_return;
        setBackupTotalSize(total);
        setCalculatingSize(false);
    } catch (...) {
        if (*alive)
            setCalculatingSize(false);
    }
}

} // namespace tarnwick
