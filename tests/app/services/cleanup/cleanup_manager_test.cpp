#include "app/services/app_properties.h"
#include "app/services/cleanup/cleanup_manager.h"
#include "app/services/keychain/in_memory_keychain_store.h"
#include "core/platform/shared_defaults.h"

#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tarnwick;
using test::writeFile;

namespace {

QStringList texts(const QList<CleanupAction>& actions, std::optional<bool> succeeded = std::nullopt)
{
    QStringList result;
    for (const CleanupAction& action : actions) {
        if (!succeeded || action.succeeded == *succeeded)
            result.append(action.text);
    }
    return result;
}

class CleanupManagerTest : public test::TempEnvironmentTest {
protected:
    void SetUp() override
    {
        // What an installation leaves behind: container, cache, standard preferences, support folder.
        writeFile(env.path(QStringLiteral("container/Logs/Tarnwick.log")), "log");
        writeFile(env.path(QStringLiteral("container/mappings.json")), "{}");
        writeFile(env.home() + QStringLiteral("/.cache/com.quorvane.Tarnwick/qmlcache/x"), "cache");
        writeFile(env.home() + QStringLiteral("/.local/share/Tarnwick/uploads.json"), "{}");
        SharedDefaults::standard().setValue(QStringLiteral("settings.theme"), QStringLiteral("dark"));
        if (SharedDefaults* group = SharedDefaults::appGroup())
            group->setValue(QStringLiteral("scheduler.mode"), QStringLiteral("Daily"));
        keychain.save(QStringLiteral("com.quorvane.Tarnwick.encryption"), QStringLiteral("master_key.dropbox"), "k");
        keychain.save(QStringLiteral("com.quorvane.Tarnwick.dropbox"),
            QStringLiteral("com.quorvane.Tarnwick.dropbox.accessToken"), "t");
    }
    void TearDown() override
    {
        AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::bundleIdentifierKey), std::nullopt);
    }

    CleanupManager::Hooks hooks()
    {
        CleanupManager::Hooks result;
        result.signOutAllProviders = [this]() -> QCoro::Task<QStringList> { co_return signOutFailures; };
        result.clearVaultMigrationMarkers = [] {};
        result.closeMappingDatabase = [] {};
        result.unregisterLoginItem = [] {};
        result.keychain = &keychain;
        return result;
    }

    QList<CleanupAction> run(CleanupManager::Hooks withHooks)
    {
        CleanupManager manager(std::move(withHooks));
        return test::runTask(manager.performCleanup(CleanupManager::BuildType::current));
    }

    InMemoryKeychainStore keychain;
    QStringList signOutFailures;
};

TEST_F(CleanupManagerTest, RemovesKeysPreferencesAndFilesAndSaysSo)
{
    const QList<CleanupAction> actions = run(hooks());

    EXPECT_EQ(texts(actions, false), QStringList());
    const QStringList lines = texts(actions);
    const QStringList expected = {
        QStringLiteral("Signed out from all providers"),
        QStringLiteral("Unregistered autostart entries"),
        QStringLiteral("Cleared keyring for: com.quorvane.Tarnwick.encryption"),
        QStringLiteral("Deleted OAuth token: com.quorvane.Tarnwick.dropbox.accessToken"),
        QStringLiteral("Cleared UserDefaults for: com.quorvane.Tarnwick"),
        QStringLiteral("Cleared App Group UserDefaults for: group.com.quorvane.Tarnwick"),
        QStringLiteral("Cleared Google legacy vault adoption marker"),
        QStringLiteral("Closed mapping database"),
        QStringLiteral("Deleted: container"),
        QStringLiteral("Deleted: com.quorvane.Tarnwick"),
        QStringLiteral("Deleted: tarnwick"),
        QStringLiteral("Deleted: Tarnwick"),
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(keychain.itemCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(env.container()));
    EXPECT_FALSE(QFileInfo::exists(env.home() + QStringLiteral("/.cache/com.quorvane.Tarnwick")));
    EXPECT_FALSE(QFileInfo::exists(env.home() + QStringLiteral("/.local/share/Tarnwick")));
    EXPECT_FALSE(QFileInfo::exists(env.home() + QStringLiteral("/.config/tarnwick")));
    // The user's own folders stay.
    EXPECT_TRUE(QFileInfo(env.home() + QStringLiteral("/.cache")).isDir());
    EXPECT_TRUE(QFileInfo(env.home()).isDir());
}

TEST_F(CleanupManagerTest, RefusesFoldersNamedByAnIdentifierThatIsNotAPlainName)
{
    for (const QString& identifier : { QString(), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral(" ") }) {
        SCOPED_TRACE(identifier.toStdString());
        writeFile(env.home() + QStringLiteral("/.cache/keep/file"), "other program's cache");
        AppProperties::setOverrideForTesting(QString::fromLatin1(AppProperties::bundleIdentifierKey), identifier);
        CleanupManager manager(hooks());
        const QList<CleanupAction> actions = manager.deleteFiles(CleanupManager::BuildType::current);
        EXPECT_TRUE(texts(actions, false)
                        .contains(QStringLiteral("Refused to delete the folder named by \"") + identifier
                            + QStringLiteral("\": the identifier is empty or not a plain name")));
        EXPECT_TRUE(QFileInfo::exists(env.home() + QStringLiteral("/.cache/keep/file")));
        EXPECT_TRUE(QFileInfo(env.home()).isDir());
    }
}

TEST_F(CleanupManagerTest, RefusesAContainerThatHoldsTheUsersOwnFolders)
{
    for (const QString& container : { env.home(), env.root(), QStringLiteral("/") }) {
        SCOPED_TRACE(container.toStdString());
        env.set("TARNWICK_GROUP_CONTAINER", QFile::encodeName(container));
        CleanupManager manager(hooks());
        const QList<CleanupAction> actions = manager.deleteFiles(CleanupManager::BuildType::current);
        const QStringList failures = texts(actions, false);
        ASSERT_FALSE(failures.isEmpty());
        EXPECT_TRUE(failures.first().startsWith(QStringLiteral("Refused to delete ")));
        EXPECT_TRUE(failures.first().endsWith(QStringLiteral(": it lies outside your own folders")));
        EXPECT_TRUE(QFileInfo(env.home()).isDir());
    }
}

TEST_F(CleanupManagerTest, RemovesALinkWithoutFollowingIt)
{
    const QString outside = env.path(QStringLiteral("outside"));
    writeFile(outside + QStringLiteral("/precious"), "keep me");
    const QString cache = env.home() + QStringLiteral("/.cache/com.quorvane.Tarnwick");
    QDir(cache).removeRecursively();
    ASSERT_TRUE(QFile::link(outside, cache));

    CleanupManager manager(hooks());
    const QList<CleanupAction> actions = manager.deleteFiles(CleanupManager::BuildType::current);
    EXPECT_TRUE(texts(actions, true).contains(QStringLiteral("Deleted: com.quorvane.Tarnwick")));
    EXPECT_FALSE(QFileInfo(cache).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/precious")));
}

TEST_F(CleanupManagerTest, EveryFailedStepShowsItsOwnLineAndNothingClaimsWhatFailed)
{
    signOutFailures = { QStringLiteral("Dropbox: the network is down") };
    CleanupManager::Hooks failing = hooks();
    failing.unregisterLoginItem = [] { throw Error(QStringLiteral("LoginItem"), 3, QStringLiteral("read-only")); };
    failing.closeMappingDatabase = [] { throw Error(QStringLiteral("Database"), 1, QStringLiteral("busy")); };
    const QString container = QDir::cleanPath(env.container());
    failing.removeItem = [container](const QString& path, QString* error) {
        if (QDir::cleanPath(path) == container) {
            *error = QStringLiteral("Permission denied");
            return false;
        }
        return QDir(path).removeRecursively() || QFile::remove(path);
    };
    keychain.setFailure(KeychainStoreError::unavailable);

    const QList<CleanupAction> actions = run(failing);
    const QStringList failures = texts(actions, false);
    EXPECT_TRUE(failures.contains(QStringLiteral("Failed to sign out from Dropbox: the network is down")));
    EXPECT_TRUE(failures.contains(QStringLiteral("Failed to unregister autostart entries: read-only")));
    EXPECT_EQ(failures.filter(QStringLiteral("Failed to delete keyring items: ")).size(), 1);
    EXPECT_TRUE(failures.contains(QStringLiteral("Failed to close mapping database: busy")));
    EXPECT_TRUE(failures.contains(QStringLiteral("Failed to delete container: Permission denied")));

    const QStringList successes = texts(actions, true);
    EXPECT_FALSE(successes.contains(QStringLiteral("Signed out from all providers")));
    EXPECT_FALSE(successes.contains(QStringLiteral("Unregistered autostart entries")));
    EXPECT_FALSE(successes.contains(QStringLiteral("Closed mapping database")));
    EXPECT_TRUE(successes.filter(QStringLiteral("keychain")).isEmpty());
    // The remaining targets are still processed.
    EXPECT_TRUE(successes.contains(QStringLiteral("Deleted: Tarnwick")));
    EXPECT_TRUE(QFileInfo::exists(env.container()));
}

TEST_F(CleanupManagerTest, ReleaseAndDebugNeverTouchTheTokenItems)
{
    for (auto type : { CleanupManager::BuildType::release, CleanupManager::BuildType::debug }) {
        CleanupManager manager(hooks());
        manager.wipeKeychain(type);
    }
    EXPECT_TRUE(keychain
                    .load(QStringLiteral("com.quorvane.Tarnwick.dropbox"),
                        QStringLiteral("com.quorvane.Tarnwick.dropbox.accessToken"))
                    .has_value());
}

} // namespace
