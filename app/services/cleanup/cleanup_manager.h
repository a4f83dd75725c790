#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick {

class KeychainStore;

// One line of a clean uninstall's report: what was removed, or what could not be.
struct CleanupAction {
    QString text;
    bool succeeded = true;

    bool operator==(const CleanupAction&) const = default;
};

// Removes everything Tarnwick keeps on this computer so that it can be deleted without leaving credentials,
// preferences or data behind: signs out of every cloud account, unregisters the helper's login item, deletes the
// keyring items, wipes both preference domains, clears the vault migration markers, closes the mapping database and
// deletes the shared container, cache, preferences folder and support folder. Backups in the cloud stay.
//
// Every step reports its own failure as a line of its own; no line claims a removal that did not happen. Folders
// are deleted only when they are named by a plain identifier (not empty, no "/") and lie inside the user's own
// folders. Main thread; the keyring and file work runs on a worker thread and is awaited.
class CleanupManager {
public:
    enum class BuildType { current, release, debug, both };

    // What the steps that live above this layer do; the application installs them at start-up.
    struct Hooks {
        // Signs out of every registered provider; returns one "<provider>: <reason>" text per failed sign-out.
        std::function<QCoro::Task<QStringList>()> signOutAllProviders;
        // Removes the vault migration markers.
        std::function<void()> clearVaultMigrationMarkers;
        // Closes the mapping database; throws when it could not.
        std::function<void()> closeMappingDatabase;
        // Unregisters the helper's login item; throws when it could not. Empty: the helper's autostart entry.
        std::function<void()> unregisterLoginItem;
        // Removes a file, link or folder tree; false with a reason when it could not. Empty: the file system.
        std::function<bool(const QString& path, QString* error)> removeItem;
        // The keyring; nullptr: the shared one.
        KeychainStore* keychain = nullptr;
    };

    static CleanupManager& shared();
    static void installHooks(Hooks hooks);

    CleanupManager();
    explicit CleanupManager(Hooks hooks);

    const QString& bundleIdentifier() const { return m_bundleIdentifier; }
    const QString& debugBundleIdentifier() const { return m_debugBundleIdentifier; }
    const QString& appGroupIdentifier() const { return m_appGroupIdentifier; }
    const QString& debugAppGroupIdentifier() const { return m_debugAppGroupIdentifier; }

    static QString name(BuildType type);

    QCoro::Task<QList<CleanupAction>> performCleanup(BuildType type);

    QCoro::Task<QList<CleanupAction>> signOutAllProviders();
    CleanupAction unregisterLoginItems();
    QList<CleanupAction> wipeKeychain(BuildType type);
    QList<CleanupAction> wipePreferences(BuildType type);
    QList<CleanupAction> deleteFiles(BuildType type);

    // A folder or file that belongs to one installation, named by a configured identifier.
    struct Target {
        QString path; // empty when the identifier was refused
        QString identifier;
        QString label; // what the line calls it
    };
    QList<Target> fileTargets(BuildType type) const;

    // The path lies strictly inside one of the user's own folders (home, the XDG data, config and cache homes), or
    // is the shared container itself when that belongs to the user and holds none of those folders.
    static bool isInsideUserFolders(const QString& path);
    // A plain name: not empty, no "/", not "." or "..".
    static bool isPlainIdentifier(const QString& identifier);

private:
    struct IdentifierSet {
        QString bundleIdentifier;
        QString appGroupIdentifier;
        bool isRunningInstallation = false;
        QString folderSuffix; // "" or ".debug"
    };
    QList<IdentifierSet> identifierSets(BuildType type) const;
    QStringList encryptionServices(BuildType type) const;
    bool removeItem(const QString& path, QString* error) const;
    KeychainStore& keychain() const;

    Hooks m_hooks;
    QString m_bundleIdentifier;
    QString m_debugBundleIdentifier;
    QString m_appGroupIdentifier;
    QString m_debugAppGroupIdentifier;
};

} // namespace tarnwick
