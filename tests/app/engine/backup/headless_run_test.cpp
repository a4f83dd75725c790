// The headless scheduled backup on the Dropbox and Box road, over the in-memory mock account: each backed-up folder
// gets a remote folder of its own, a folder that could not be backed up makes the run a failure, and a sign-in that
// cannot be restored leaves a failed report and a notice, or, kept in a keyring that cannot be read, a report that
// says so and no notice.

#include "mock_storage_driver.h"

#include "app/engine/backup/default_backup_driver.h"
#include "app/engine/backup/headless_folder_backup.h"
#include "app/engine/backup/missing_backup_folder.h"
#include "app/engine/backup/remote_backup_folder.h"
#include "app/engine/backup/run_backup_handler.h"
#include "app/engine/interfaces/auth_provider.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/mapping/file_mapping_store.h"
#include "app/services/app_logger.h"
#include "app/services/notifications/desktop_notifier.h"
#include "app/services/notifications/notification_helper.h"
#include "core/reports/reports_store.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// The signed-in state and the keyring failure are set by the test. Every other call returns
// nothing, and the vault UID matches the one the fixture makes active.
class SignIn final : public AuthProvider {
public:
    bool signedIn = true;
    std::optional<QString> unreadableKeyring;
    // A value means the stored sign-in could not be read, and carries the reason shown in the
    // report.
    std::optional<QString> keyringReadFailure() const override { return unreadableKeyring; }
    QCoro::Task<bool> isSignedIn() override { co_return signedIn; }
    QCoro::Task<std::optional<QString>> userDisplayName() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> userEmail() override { co_return std::nullopt; }
    QCoro::Task<void> signIn() override { co_return; }
    QCoro::Task<void> signOut() override { co_return; }
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override { co_return std::shared_ptr<TokenProvider>(); }
    QCoro::Task<std::optional<QString>> accessToken() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> vaultUID() override { co_return QStringLiteral("dropbox_dbid:test"); }
};

// Reads the report store file directly and takes the first JSON element as the newest. Returns a
// default report when the file cannot be opened or holds no reports.
BackupReport newestReport()
{
    QFile file(ReportsStore::defaultStoreURL());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonArray reports = QJsonDocument::fromJson(file.readAll()).array();
    return reports.isEmpty() ? BackupReport() : BackupReport::fromJson(reports.first());
}

// Points the Dropbox road at one shared mock driver, resets that driver's failure switches and
// uploads, and creates a ".tarnwick" remote folder that serves as the parent of every remote
// backup folder.
class HeadlessRun : public ::testing::Test {
protected:
    HeadlessRun()
    {
        // Matches SignIn::vaultUID and the vault passed to each run, so the handler and the backup
        // resolve the same vault.
        VaultManager::shared().setActiveVaultUID(QStringLiteral("dropbox_dbid:test"));
        AuthManager::shared().registerProvider(signIn, StorageProviderIdentifier::dropbox);
        // The driver registry keeps the first driver it builds for the life of the process: every test shares it.
        StorageDriverManager::shared().setFactory(StorageProviderIdentifier::dropbox,
            [](const std::shared_ptr<AuthProvider>&, const std::shared_ptr<QObject>&) { return sharedDriver(); });
        // Reset on every construction because the driver outlives each test and the previous test
        // may have broken it.
        driver->signedIn = true;
        driver->listFailure = nullptr;
        driver->failingFolderNames.clear();
        driver->uploads.clear();
        root = runTask(driver->mock.createFolder(QStringLiteral(".tarnwick"), {}, nullptr));
    }
    // Clears the active vault so the next test does not inherit it.
    ~HeadlessRun() override { VaultManager::shared().setActiveVaultUID(QString()); }

    // Each file's contents are its own name. The final mkpath makes the folder even for an empty
    // list, and a later call can add files to a folder that already exists.
    QString folderWith(const QString& relative, const QStringList& files)
    {
        const QString path = workspace.path() + u'/' + relative;
        for (const QString& name : files) {
            QDir().mkpath(path);
            QFile file(path + u'/' + name);
            file.open(QIODevice::WriteOnly);
            file.write(name.toUtf8());
        }
        QDir().mkpath(path);
        return path;
    }

    // Waits for the mapping store's background writes so that the next run sees the rows this one
    // stored.
    BackupReport backUp(const QStringList& folders)
    {
        runTask(
            HeadlessFolderBackup::run({ QStringLiteral("dropbox_dbid:test"), 0, std::make_shared<UploadSessionState>(),
                root, std::make_shared<DefaultBackupDriver>(driver), folders, {} }));
        FileMappingStore::shared().waitForBackgroundTasks();
        return newestReport();
    }

    QTemporaryDir workspace;
    std::shared_ptr<SignIn> signIn = std::make_shared<SignIn>();
    static std::shared_ptr<MockStorageDriver> sharedDriver()
    {
        // Built once on first use and shared by every test in the process.
        static const auto driver = std::make_shared<MockStorageDriver>();
        return driver;
    }

    std::shared_ptr<MockStorageDriver> driver = sharedDriver();
    QString root;
};

TEST_F(HeadlessRun, FoldersWithTheSameNameKeepRemoteFoldersOfTheirOwn)
{
    const QString work = folderWith(QStringLiteral("work/Photos"), { QStringLiteral("a.jpg") });
    const QString home = folderWith(QStringLiteral("home/Photos"), { QStringLiteral("a.jpg") });

    // Both local folders are named Photos. The second to be matched receives the suffixed remote
    // name.
    BackupReport report = backUp({ work, home });
    EXPECT_TRUE(report.success());
    EXPECT_EQ(report.uploadedFileCount(), 2);
    EXPECT_EQ(driver->childNames(root), (QStringList { QStringLiteral("Photos"), QStringLiteral("Photos (2)") }));

    // The next run finds each folder's own remote folder again, in either order.
    folderWith(QStringLiteral("home/Photos"), { QStringLiteral("b.jpg") });
    report = backUp({ home, work });
    EXPECT_TRUE(report.success());
    EXPECT_EQ(report.uploadedFileCount(), 1);
    EXPECT_EQ(report.unchangedFileCount(), 2);
    EXPECT_EQ(driver->childNames(root), (QStringList { QStringLiteral("Photos"), QStringLiteral("Photos (2)") }));
    EXPECT_EQ(RemoteBackupFolder::candidateName(QStringLiteral("Photos"), 3), QStringLiteral("Photos (3)"));
}

TEST_F(HeadlessRun, AFolderWhoseRemoteCopyIsGoneGoesUpAgainThoughNothingChanged)
{
    const QString docs = folderWith(QStringLiteral("gone/Docs"), { QStringLiteral("a.txt"), QStringLiteral("b.txt") });
    ASSERT_EQ(backUp({ docs }).uploadedFileCount(), 2);
    // value() throws if the folder is not found, failing the test.
    const QString remoteDocs = runTask(driver->mock.findFolder(QStringLiteral("Docs"), root, nullptr)).value();
    runTask(driver->mock.deleteItem(remoteDocs, nullptr));

    const BackupReport report = backUp({ docs });
    EXPECT_TRUE(report.success());
    EXPECT_EQ(report.uploadedFileCount(), 2) << "rows pointing into a folder that is gone do not count";
    EXPECT_EQ(driver->childNames(root), QStringList { QStringLiteral("Docs") });

    // A third run finds the rows written by the second and uploads nothing.
    EXPECT_EQ(backUp({ docs }).unchangedFileCount(), 2);
}

TEST_F(HeadlessRun, ASelectedFolderThatIsGoneIsNamedAndFailsTheReport)
{
    const QString kept = folderWith(QStringLiteral("named/Kept"), { QStringLiteral("a.txt") });
    // Never created on disk.
    const QString gone = workspace.path() + QStringLiteral("/named/Gone");
    runTask(HeadlessFolderBackup::run({ QStringLiteral("dropbox_dbid:test"), 1, std::make_shared<UploadSessionState>(),
        root, std::make_shared<DefaultBackupDriver>(driver), { kept }, { gone } }));
    FileMappingStore::shared().waitForBackgroundTasks();
    const BackupReport report = newestReport();
    EXPECT_FALSE(report.success());
    EXPECT_EQ(report.uploadedFileCount(), 1);
    EXPECT_EQ(report.failedFiles(), QStringList { MissingBackupFolder::reportEntry(gone) });
    AppLogger::shared().flush();
    // The log names both the reason and the missing folder's path.
    EXPECT_TRUE(readFile(AppLogger::shared().fileURL()).contains("not backed up: "));
    EXPECT_TRUE(readFile(AppLogger::shared().fileURL()).contains("/named/Gone"));
}

TEST_F(HeadlessRun, FolderThatCouldNotBeBackedUpMakesTheRunAFailure)
{
    struct Case {
        const char* name;
        std::function<void(MockStorageDriver&)> breakIt;
    };
    const std::vector<Case> cases {
        { "signed out", [](MockStorageDriver& mock) { mock.signedIn = false; } },
        { "remote folder listing fails",
            [](MockStorageDriver& mock) {
                mock.listFailure = std::make_exception_ptr(std::runtime_error("listing refused"));
            } },
    };
    // Gives each case its own folder so rows stored by an earlier case cannot change this one.
    int index = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString folder = folderWith(QStringLiteral("case-%1/Docs").arg(++index), { QStringLiteral("x.txt") });
        // The first case leaves signedIn false, so it is switched back on before breaking the
        // driver again.
        driver->signedIn = true;
        testCase.breakIt(*driver);
        const BackupReport report = backUp({ folder });
        EXPECT_FALSE(report.success());
        EXPECT_EQ(report.uploadedFileCount(), 0);
        // The failure is reported against the selected folder itself.
        EXPECT_EQ(report.failedFiles(), QStringList { folder });
    }
}

TEST_F(HeadlessRun, SubtreeLeftOutIsReportedAsFailed)
{
    const QString folder = folderWith(QStringLiteral("tree/Docs"), { QStringLiteral("top.txt") });
    folderWith(QStringLiteral("tree/Docs/Private"), { QStringLiteral("inner.txt") });
    // The mock refuses the lookup of any folder with this name, so only top.txt goes up.
    driver->failingFolderNames << QStringLiteral("Private");
    const BackupReport report = backUp({ folder });
    EXPECT_FALSE(report.success());
    EXPECT_EQ(report.uploadedFileCount(), 1);
    // The report names the folder left out, and why.
    EXPECT_EQ(report.failedFiles(), QStringList { folder + QStringLiteral("/Private: folder lookup refused") });
}

TEST_F(HeadlessRun, SignInThatIsNotRestoredLeavesAFailedReportAndANoticeUnlessTheKeyringKeepsIt)
{
    struct Case {
        const char* name;
        std::optional<QString> unreadableKeyring;
        // Sleeps taken while waiting for the sign-in: one per check in the first case, none once
        // the keyring has answered.
        size_t sleeps;
        QString failure;
        // A notice asking the user to sign in again.
        bool notice;
    };
    const std::vector<Case> cases {
        { "nothing kept", std::nullopt, size_t(RunBackupHandler::signInChecks),
            QStringLiteral("Not signed in to Dropbox. Sign in again to resume scheduled backups."), true },
        // The restore has ended: there is nothing to wait for, and nothing to sign in to again.
        { "kept in a locked keyring", QStringLiteral("the keyring is locked"), 0,
            QStringLiteral("Could not read the Dropbox sign-in from the keyring: the keyring is locked. The next "
                           "backup tries again."),
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn->signedIn = false;
        signIn->unreadableKeyring = c.unreadableKeyring;
        FakeSleeper sleeper;
        // A bus that does not exist makes the notifier use the fallback presenter, which records
        // each notice body.
        QDBusConnection noBus(QStringLiteral("no-such-bus"));
        DesktopNotifier notifier(noBus, QStringLiteral("org.example.Nobody"));
        QStringList notices;
        notifier.setFallbackPresenter([&](const QString&, const QString& body) {
            notices << body;
            return true;
        });
        // Cleared again below because the notifier goes out of scope at the end of each case.
        NotificationHelper::setNotifierForTesting(&notifier);

        RunBackupHandler handler;
        int terminations = 0;
        handler.setHooks(
            { .isDelegateReady = {}, .isRestoringGoogleSignIn = {}, .exit = {}, .terminate = [&] { ++terminations; } });
        runTask(handler.run());
        // Waits up to 5 s when a notice is expected, but only 200 ms to confirm that none arrives.
        EXPECT_EQ(QTest::qWaitFor([&] { return !notices.isEmpty(); }, c.notice ? 5000 : 200), c.notice);
        NotificationHelper::setNotifierForTesting(nullptr);

        EXPECT_EQ(sleeper.sleeps().size(), c.sleeps);
        const BackupReport report = newestReport();
        EXPECT_FALSE(report.success());
        EXPECT_EQ(report.failedFiles(), QStringList { c.failure });
        // A failed sign-in must stop the run before any upload.
        EXPECT_TRUE(driver->uploads.empty());
    }
}

} // namespace
} // namespace tarnwick::test
