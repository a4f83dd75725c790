#include "app/services/cleanup/cleanup_manager.h"

#include "app/services/app_logger.h"
#include "app/services/app_properties.h"
#include "app/services/backup_constants.h"
#include "app/services/helper/login_item_service.h"
#include "app/services/keychain/keychain_store.h"
#include "core/error.h"
#include "core/platform/container_paths.h"
#include "core/platform/shared_defaults.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <QtConcurrent>

#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

const QString releaseBundleIdentifier = QStringLiteral("com.quorvane.Tarnwick");
const QString releaseAppGroupIdentifier = QStringLiteral("group.com.quorvane.Tarnwick");
const QString debugSuffix = QStringLiteral(".debug");
const QStringList providerRawValues
    = { QStringLiteral("google_drive"), QStringLiteral("dropbox"), QStringLiteral("box") };
const QStringList tokenAccounts = {
    QStringLiteral("com.quorvane.Tarnwick.dropbox.accessToken"),
    QStringLiteral("com.quorvane.Tarnwick.dropbox.refreshToken"),
    QStringLiteral("com.quorvane.Tarnwick.dropbox.accountId"),
    QStringLiteral("com.quorvane.Tarnwick.dropbox.tokenCreatedAt"),
    QStringLiteral("com.quorvane.Tarnwick.dropbox.tokenExpiresAt"),
    QStringLiteral("com.quorvane.Tarnwick.box.accessToken"),
    QStringLiteral("com.quorvane.Tarnwick.box.refreshToken"),
    QStringLiteral("com.quorvane.Tarnwick.box.accountId"),
    QStringLiteral("com.quorvane.Tarnwick.box.tokenExpiresAt"),
    QStringLiteral("com.quorvane.Tarnwick.box.sessionId"),
    QStringLiteral("com.quorvane.Tarnwick.box.folderId"),
};

// Progress lines of a clean uninstall go to standard output, as the keyring and file steps happen.
void printLine(const QString& line)
{
    QTextStream(stdout) << line << Qt::endl;
}

std::mutex hooksMutex;
CleanupManager::Hooks& installedHooks()
{
    static CleanupManager::Hooks hooks;
    return hooks;
}

QString clean(const QString& path)
{
    return QDir::cleanPath(path);
}

bool isStrictlyInside(const QString& path, const QString& root)
{
    if (root.isEmpty() || !QDir::isAbsolutePath(root))
        return false;
    const QString base = clean(root);
    if (base == QStringLiteral("/"))
        return false;
    return path.startsWith(base + u'/') && path.size() > base.size() + 1;
}

// The deepest existing folder of `path` resolved through links, with the rest appended, so that a link in a parent
// folder cannot carry a target out of the user's folders.
QString resolvedParentPath(const QString& path)
{
    const QFileInfo info(path);
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    if (parent.isEmpty())
        return QString();
    return clean(parent + u'/' + info.fileName());
}

bool ownedByUser(const QString& path)
{
    struct stat status { };
    if (lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return status.st_uid == getuid();
}

} // namespace

CleanupManager& CleanupManager::shared()
{
    static CleanupManager* instance = new CleanupManager();
    return *instance;
}

void CleanupManager::installHooks(Hooks hooks)
{
    std::lock_guard lock(hooksMutex);
    installedHooks() = std::move(hooks);
}

CleanupManager::CleanupManager()
    : CleanupManager([] {
        std::lock_guard lock(hooksMutex);
        return installedHooks();
    }())
{
}

CleanupManager::CleanupManager(Hooks hooks)
    : m_hooks(std::move(hooks))
    , m_bundleIdentifier(AppProperties::string(QString::fromLatin1(AppProperties::bundleIdentifierKey))
                             .value_or(releaseBundleIdentifier))
    , m_debugBundleIdentifier(m_bundleIdentifier + debugSuffix)
    , m_appGroupIdentifier(AppProperties::string(QString::fromLatin1(AppProperties::appGroupIdentifierKey))
                               .value_or(releaseAppGroupIdentifier))
    , m_debugAppGroupIdentifier(m_appGroupIdentifier + debugSuffix)
{
}

QString CleanupManager::name(BuildType type)
{
    switch (type) {
    case BuildType::current:
        return QStringLiteral("current");
    case BuildType::release:
        return QStringLiteral("release");
    case BuildType::debug:
        return QStringLiteral("debug");
    case BuildType::both:
        return QStringLiteral("both");
    }
    return QString();
}

KeychainStore& CleanupManager::keychain() const
{
    return m_hooks.keychain ? *m_hooks.keychain : KeychainStore::shared();
}

QCoro::Task<QList<CleanupAction>> CleanupManager::performCleanup(BuildType type)
{
    printLine(QStringLiteral("Tarnwick: Initiating cleanup for ") + name(type) + QStringLiteral("..."));
    AppLogger::log(QStringLiteral("[CleanupManager] Clean uninstall started (") + name(type) + u')', LogLevel::Info);
    QList<CleanupAction> actions = co_await signOutAllProviders();
    actions.append(unregisterLoginItems());

    // The keyring may block on an unlock prompt, and large folders take a while: both leave the main thread.
    QFuture<QList<CleanupAction>> keychainWork = QtConcurrent::run([this, type] { return wipeKeychain(type); });
    actions.append(co_await keychainWork);
    QFuture<QList<CleanupAction>> preferencesWork = QtConcurrent::run([this, type] { return wipePreferences(type); });
    actions.append(co_await preferencesWork);

    if (m_hooks.clearVaultMigrationMarkers)
        m_hooks.clearVaultMigrationMarkers();
    actions.append({ QStringLiteral("Cleared Google legacy vault adoption marker"), true });

    try {
        if (m_hooks.closeMappingDatabase)
            m_hooks.closeMappingDatabase();
        actions.append({ QStringLiteral("Closed mapping database"), true });
    } catch (...) {
        actions.append({ QStringLiteral("Failed to close mapping database: ") + describeCurrentException(), false });
    }

    QFuture<QList<CleanupAction>> fileWork = QtConcurrent::run([this, type] { return deleteFiles(type); });
    actions.append(co_await fileWork);

    int failures = 0;
    for (const CleanupAction& action : std::as_const(actions))
        failures += action.succeeded ? 0 : 1;
    AppLogger::log(QStringLiteral("[CleanupManager] Clean uninstall finished: ") + QString::number(actions.size())
            + QStringLiteral(" actions, ") + QString::number(failures) + QStringLiteral(" failed"),
        failures == 0 ? LogLevel::Info : LogLevel::Warn);
    co_return actions;
}

QCoro::Task<QList<CleanupAction>> CleanupManager::signOutAllProviders()
{
    QStringList failures;
    if (m_hooks.signOutAllProviders) {
        try {
            failures = co_await m_hooks.signOutAllProviders();
        } catch (...) {
            failures.append(describeCurrentException());
        }
    }
    QList<CleanupAction> actions;
    if (failures.isEmpty()) {
        printLine(QStringLiteral("  ✓ Signed out from all providers"));
        actions.append({ QStringLiteral("Signed out from all providers"), true });
    }
    for (const QString& failure : std::as_const(failures)) {
        printLine(QStringLiteral("  ⚠ Failed to sign out: ") + failure);
        actions.append({ QStringLiteral("Failed to sign out from ") + failure, false });
    }
    co_return actions;
}

CleanupAction CleanupManager::unregisterLoginItems()
{
    try {
        if (m_hooks.unregisterLoginItem)
            m_hooks.unregisterLoginItem();
        else
            LoginItemService::forIdentifier(BackupConstants::helperAppBundleIdentifier()).unregisterService();
        printLine(QStringLiteral("  ✓ Autostart entries removed."));
        return { QStringLiteral("Unregistered autostart entries"), true };
    } catch (...) {
        const QString reason = describeCurrentException();
        printLine(QStringLiteral("  ⚠ Failed to unregister autostart entries: ") + reason);
        return { QStringLiteral("Failed to unregister autostart entries: ") + reason, false };
    }
}

QStringList CleanupManager::encryptionServices(BuildType type) const
{
    const QString suffix = QStringLiteral(".encryption");
    switch (type) {
    case BuildType::current:
        return { m_bundleIdentifier + suffix };
    case BuildType::release:
        return { releaseBundleIdentifier + suffix };
    case BuildType::debug:
        return { releaseBundleIdentifier + debugSuffix + suffix };
    case BuildType::both:
        return { releaseBundleIdentifier + suffix, releaseBundleIdentifier + debugSuffix + suffix };
    }
    return {};
}

QList<CleanupAction> CleanupManager::wipeKeychain(BuildType type)
{
    QList<CleanupAction> actions;
    KeychainStore& store = keychain();
    const QStringList services = encryptionServices(type);

    // A keyring that cannot be reached at all is one failure, not one per item.
    bool unreachable = false;
    const auto attempt = [&](const std::function<void()>& work, const QString& failurePrefix) {
        if (unreachable)
            return;
        try {
            work();
        } catch (const KeychainStoreError& error) {
            if (error.code() == KeychainStoreError::unavailable || error.code() == KeychainStoreError::locked) {
                unreachable = true;
                printLine(QStringLiteral("  ⚠ Keyring unavailable: ") + error.description());
                actions.append({ QStringLiteral("Failed to delete keyring items: ") + error.description(), false });
            } else {
                printLine(QStringLiteral("  ⚠ ") + failurePrefix + error.description());
                actions.append({ failurePrefix + error.description(), false });
            }
        }
    };

    for (const QString& service : services) {
        attempt(
            [&] {
                if (store.deleteAll(service) > 0) {
                    actions.append({ QStringLiteral("Cleared keyring for: ") + service, true });
                    printLine(QStringLiteral("  ✓ Cleared all credentials for: ") + service);
                }
            },
            QStringLiteral("Failed to clear keyring for: ") + service + QStringLiteral(": "));
    }

    const auto deleteAccounts = [&](const QStringList& accounts, const QStringList& inServices, const QString& done) {
        for (const QString& account : accounts) {
            for (const QString& service : inServices) {
                attempt(
                    [&] {
                        if (store.deleteItem(service, account))
                            actions.append({ done + account, true });
                    },
                    QStringLiteral("Failed to delete keyring key: ") + account + QStringLiteral(": "));
            }
        }
    };

    QStringList masterKeys;
    for (const QString& provider : providerRawValues) {
        const QString account = QStringLiteral("master_key.") + provider;
        if (type == BuildType::current || type == BuildType::release || type == BuildType::both)
            masterKeys.append(account);
        if (type == BuildType::debug || type == BuildType::both)
            masterKeys.append(account + debugSuffix);
    }
    deleteAccounts(masterKeys, services, QStringLiteral("Deleted keyring key: "));

    QStringList legacyKeys;
    switch (type) {
    case BuildType::current:
        legacyKeys = { m_bundleIdentifier.contains(debugSuffix) ? QStringLiteral("master_key.debug")
                                                                : QStringLiteral("master_key") };
        break;
    case BuildType::release:
        legacyKeys = { QStringLiteral("master_key") };
        break;
    case BuildType::debug:
        legacyKeys = { QStringLiteral("master_key.debug") };
        break;
    case BuildType::both:
        legacyKeys = { QStringLiteral("master_key"), QStringLiteral("master_key.debug") };
        break;
    }
    deleteAccounts(legacyKeys, services, QStringLiteral("Deleted legacy keyring key: "));

    if (type == BuildType::current || type == BuildType::both) {
        QStringList tokenServices = services;
        tokenServices << QStringLiteral("com.quorvane.Tarnwick.dropbox") << QStringLiteral("com.quorvane.Tarnwick.box")
                      << m_bundleIdentifier << releaseBundleIdentifier << releaseBundleIdentifier + debugSuffix;
        tokenServices.removeDuplicates();
        deleteAccounts(tokenAccounts, tokenServices, QStringLiteral("Deleted OAuth token: "));
    }
    return actions;
}

QList<CleanupAction> CleanupManager::wipePreferences(BuildType type)
{
    QList<CleanupAction> actions;
    // Empties one preferences store and checks that it is empty afterwards.
    const auto wipe = [](SharedDefaults& defaults) {
        defaults.apply({}, defaults.keys());
        defaults.synchronize();
        return defaults.keys().isEmpty();
    };
    const auto wipeFile = [&](const QString& file) {
        if (!QFileInfo::exists(file))
            return std::optional<bool>();
        return std::optional<bool>(wipe(SharedDefaults::forFile(file)));
    };
    const auto line = [&](bool ok, const QString& what) {
        actions.append({ (ok ? QStringLiteral("Cleared ") : QStringLiteral("Failed to clear ")) + what, ok });
    };

    if (type == BuildType::current) {
        line(wipe(SharedDefaults::standard()), QStringLiteral("UserDefaults for: ") + m_bundleIdentifier);
        if (SharedDefaults* group = SharedDefaults::appGroup())
            line(wipe(*group), QStringLiteral("App Group UserDefaults for: ") + m_appGroupIdentifier);
    } else {
        for (const IdentifierSet& set : identifierSets(type)) {
            const QString standardFile = ContainerPaths::configHome() + QStringLiteral("/tarnwick") + set.folderSuffix
                + QStringLiteral("/preferences.json");
            const QString groupFile = ContainerPaths::dataHome() + QStringLiteral("/tarnwick") + set.folderSuffix
                + QStringLiteral("/preferences.json");
            const bool standardOk = wipeFile(standardFile).value_or(true);
            const std::optional<bool> groupOk = wipeFile(groupFile);
            if (type != BuildType::both) {
                line(standardOk, QStringLiteral("UserDefaults for: ") + set.bundleIdentifier);
                if (groupOk)
                    line(*groupOk, QStringLiteral("App Group UserDefaults for: ") + set.appGroupIdentifier);
            } else if (!standardOk || !groupOk.value_or(true)) {
                line(false, QStringLiteral("UserDefaults for: ") + set.bundleIdentifier);
            }
        }
        if (type == BuildType::both) {
            actions.append({ QStringLiteral("Cleared UserDefaults for both release and debug"), true });
            actions.append({ QStringLiteral("Cleared App Group UserDefaults for both release and debug"), true });
        }
    }
    SharedDefaults::standard().synchronize();
    printLine(QStringLiteral("  ✓ Preferences wiped."));
    return actions;
}

QList<CleanupManager::IdentifierSet> CleanupManager::identifierSets(BuildType type) const
{
    const IdentifierSet release { releaseBundleIdentifier, releaseAppGroupIdentifier, false, QString() };
    const IdentifierSet debug { releaseBundleIdentifier + debugSuffix, releaseAppGroupIdentifier + debugSuffix, false,
        debugSuffix };
    switch (type) {
    case BuildType::current:
        return { { m_bundleIdentifier, m_appGroupIdentifier, true, QString() } };
    case BuildType::release:
        return { release };
    case BuildType::debug:
        return { debug };
    case BuildType::both:
        return { release, debug };
    }
    return {};
}

QList<CleanupManager::Target> CleanupManager::fileTargets(BuildType type) const
{
    const QList<IdentifierSet> sets = identifierSets(type);
    const auto named = [](const QString& base, const QString& identifier, const QString& label) {
        return Target { isPlainIdentifier(identifier) ? base + u'/' + identifier : QString(), identifier, label };
    };
    QList<Target> containers;
    QList<Target> caches;
    QList<Target> preferences;
    for (const IdentifierSet& set : sets) {
        if (set.isRunningInstallation) {
            const QString container = ContainerPaths::appGroupContainerPath();
            containers.append({ container, set.appGroupIdentifier, QFileInfo(container).fileName() });
            preferences.append({ QFileInfo(ContainerPaths::standardPreferencesFile()).path(), set.bundleIdentifier,
                QStringLiteral("tarnwick") });
        } else {
            const QString folder = QStringLiteral("tarnwick") + set.folderSuffix;
            containers.append({ ContainerPaths::dataHome() + u'/' + folder, set.appGroupIdentifier, folder });
            preferences.append({ ContainerPaths::configHome() + u'/' + folder, set.bundleIdentifier, folder });
        }
        caches.append(named(ContainerPaths::cacheHome(), set.bundleIdentifier, set.bundleIdentifier));
    }
    QList<Target> targets;
    for (const QList<Target>* group : { &containers, &caches, &preferences })
        targets.append(*group);
    const QString support = ContainerPaths::dataHome() + QStringLiteral("/Tarnwick");
    targets.append({ support, QStringLiteral("Tarnwick"), QStringLiteral("Tarnwick") });
    return targets;
}

bool CleanupManager::isPlainIdentifier(const QString& identifier)
{
    return !identifier.trimmed().isEmpty() && !identifier.contains(u'/') && identifier != QStringLiteral(".")
        && identifier != QStringLiteral("..");
}

bool CleanupManager::isInsideUserFolders(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QString target = resolvedParentPath(clean(path));
    if (target.isEmpty())
        return false;
    const auto canonicalRoot = [](const QString& root) {
        const QString canonical = QFileInfo(root).canonicalFilePath();
        return canonical.isEmpty() ? clean(root) : canonical;
    };
    const QStringList roots = { canonicalRoot(QDir::homePath()), canonicalRoot(ContainerPaths::dataHome()),
        canonicalRoot(ContainerPaths::configHome()), canonicalRoot(ContainerPaths::cacheHome()) };
    for (const QString& root : roots) {
        if (isStrictlyInside(target, root))
            return true;
    }
    // The configured shared container itself: it must be the user's own and must not hold their folders.
    const QString container = resolvedParentPath(ContainerPaths::appGroupContainerPath());
    if (!container.isEmpty() && target == container && container != QStringLiteral("/") && ownedByUser(container)) {
        for (const QString& root : roots) {
            if (root == container || isStrictlyInside(root, container))
                return false;
        }
        return true;
    }
    return false;
}

bool CleanupManager::removeItem(const QString& path, QString* error) const
{
    if (m_hooks.removeItem)
        return m_hooks.removeItem(path, error);
    std::error_code code;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), code);
    if (code) {
        *error = QString::fromStdString(code.message());
        return false;
    }
    return true;
}

QList<CleanupAction> CleanupManager::deleteFiles(BuildType type)
{
    QList<CleanupAction> actions;
    if (QDir::homePath().isEmpty())
        return actions;
    for (const Target& target : fileTargets(type)) {
        if (target.path.isEmpty()) {
            const QString message = QStringLiteral("Refused to delete the folder named by \"") + target.identifier
                + QStringLiteral("\": the identifier is empty or not a plain name");
            printLine(QStringLiteral("  ⚠ ") + message);
            actions.append({ message, false });
            continue;
        }
        const QFileInfo info(target.path);
        if (!info.exists() && !info.isSymLink())
            continue;
        const QString name = QFileInfo(clean(target.path)).fileName();
        if (!isInsideUserFolders(target.path)) {
            const QString message
                = QStringLiteral("Refused to delete ") + name + QStringLiteral(": it lies outside your own folders");
            printLine(QStringLiteral("  ⚠ ") + message + QStringLiteral(" — ") + target.path);
            actions.append({ message, false });
            continue;
        }
        QString error;
        if (removeItem(target.path, &error)) {
            actions.append({ QStringLiteral("Deleted: ") + name, true });
            printLine(QStringLiteral("  ✓ Deleted: ") + target.path);
        } else {
            const QString message = QStringLiteral("Failed to delete ") + name + QStringLiteral(": ") + error;
            actions.append({ message, false });
            printLine(QStringLiteral("  ⚠ ") + message + QStringLiteral(" — ") + target.path);
        }
    }

    const QString legacy = ContainerPaths::appGroupContainerPath() + QStringLiteral("/mappings.json");
    if (QFileInfo::exists(legacy)) {
        QString error;
        if (isInsideUserFolders(legacy) && removeItem(legacy, &error))
            actions.append({ QStringLiteral("Deleted legacy mappings.json in App Group"), true });
        else
            actions.append({ QStringLiteral("Failed to delete legacy mappings.json: ")
                    + (error.isEmpty() ? QStringLiteral("it lies outside your own folders") : error),
                false });
    }
    return actions;
}

} // namespace tarnwick
