// The endings of a remote deletion: deleted, refused (another provider, the root itself, a folder outside the backup
// root), already gone, failed; and two same-named Dropbox folders that never touch each other's backup.

#include "backup_test_support.h"

#include "app/backup/backup_view_model.h"
#include "app/engine/bookmarks/bookmark_manager.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "core/platform/shared_defaults.h"
#include "core/storage/storage_error.h"
#include "tests/support/run_task.h"

#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::test {
namespace {

// One account and one view model, the folders and rows a case needs.
struct DeletionScenario {
    void start(StorageProviderIdentifier provider)
    {
        env.storage->provider = provider;
        env.backupDriver->rootName = provider == StorageProviderIdentifier::googleDrive
            ? QStringLiteral("TarnwickBackup")
            : QStringLiteral(".tarnwick");
        model = std::make_unique<BackupViewModel>(env.services());
        root = env.storage->add(env.backupDriver->rootName, std::nullopt);
        runTask(model->resolveDrivers());
        // The report store's first load asks for a status refresh; let it end so that it cannot overwrite the
        // statuses a case sets up.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !model->isRefreshInProgress(); }, 5000));
        QTest::qWait(20);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !model->isRefreshInProgress(); }, 5000));
    }

    QString add(const QString& relative)
    {
        const QString path = env.makeFolder(relative);
        model->addFolder(path);
        return path;
    }

    BackupItem itemAt(const QString& path)
    {
        for (const BackupItem& item : model->backupItems()) {
            if (item.path == path)
                return item;
        }
        throw std::runtime_error("not listed");
    }

    void saveRows(std::vector<FileMapping> rows) { runTask(env.store->saveAll(std::move(rows))); }

    FileMapping row(const QString& path, const QString& remoteID, bool isFolder, std::optional<QString> relativeTo,
        std::optional<QString> provider = std::nullopt)
    {
        return FileMapping(FileMapping::legacyVaultUID, path, relativeTo, root, remoteID,
            provider.value_or(env.storage->provider.rawValue()), env.clock.now(), std::nullopt, isFolder, 4,
            env.clock.now(), std::nullopt, std::nullopt, false);
    }

    // A local folder backed up into its own remote folder under the root, with one file.
    QString backedUp(const QString& relative, const QString& remoteName, QString* remoteID = nullptr)
    {
        const QString path = add(relative);
        const QString id = env.storage->add(remoteName, root);
        env.storage->add(QStringLiteral("a.txt"), id, false);
        saveRows({ row(path, id, true, path),
            row(path + QStringLiteral("/a.txt"), id + QStringLiteral("-a"), false, path) });
        if (remoteID)
            *remoteID = id;
        return path;
    }

    void deleteAndWait(const QString& path)
    {
        const BackupItem item = itemAt(path);
        // A refusal can end before the call returns, so the marker is watched as it changes.
        std::optional<QUuid> marked;
        const QMetaObject::Connection watching
            = QObject::connect(model.get(), &BackupViewModel::deletingItemIDChanged, [this, &marked] {
                  if (model->deletingItemID())
                      marked = model->deletingItemID();
              });
        model->deleteRemoteBackup(item.id.toString(QUuid::WithoutBraces));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !model->deletingItemID(); }, 5000));
        QObject::disconnect(watching);
        EXPECT_EQ(marked, item.id);
    }

    bool listed(const QString& path) const
    {
        return std::any_of(model->backupItems().cbegin(), model->backupItems().cend(),
            [&path](const BackupItem& item) { return item.path == path; });
    }

    TestBackupEnvironment env;
    std::unique_ptr<BackupViewModel> model;
    QString root;
};

TEST(RemoteDeletion, EachEndingTellsTheUserAndLeavesTheRightState)
{
    struct Case {
        const char* name;
        StorageProviderIdentifier provider;
        // Prepares the account; answers the folder to delete.
        std::function<QString(DeletionScenario&)> arrange;
        QString message;
        bool stillListed;
        bool remoteStillThere;
        std::optional<bool> reportSuccess;
    };
    const std::vector<Case> cases {
        { "deleted", StorageProviderIdentifier::googleDrive,
            [](DeletionScenario& t) { return t.backedUp(QStringLiteral("Docs"), QStringLiteral("Docs")); },
            QStringLiteral("Deleted remote folder Docs"), false, false, true },
        { "deleted on Box", StorageProviderIdentifier::box,
            [](DeletionScenario& t) { return t.backedUp(QStringLiteral("Docs"), QStringLiteral("Docs")); },
            QStringLiteral("Deleted remote folder Docs"), false, false, true },
        { "deleted on Dropbox", StorageProviderIdentifier::dropbox,
            [](DeletionScenario& t) { return t.backedUp(QStringLiteral("Docs"), QStringLiteral("Docs")); },
            QStringLiteral("Deleted remote folder Docs"), false, false, true },
        { "backed up to another provider", StorageProviderIdentifier::dropbox,
            [](DeletionScenario& t) {
                const QString path = t.add(QStringLiteral("Docs"));
                t.saveRows({ t.row(path, QStringLiteral("box-id"), true, path, QStringLiteral("box")) });
                return path;
            },
            QStringLiteral("This folder was backed up to Box. Switch back to that provider in Settings to delete it "
                           "from the cloud, or use God Mode to remove the bookmark only."),
            true, true, std::nullopt },
        { "a same-named folder outside the root is never deleted", StorageProviderIdentifier::googleDrive,
            [](DeletionScenario& t) {
                const QString path = t.add(QStringLiteral("Docs"));
                const QString outside = t.env.storage->add(QStringLiteral("Docs"), std::nullopt);
                // A stale status pointing at the user's own folder of that name.
                t.model->applyStatusBatch({ { path, DriveBackedUpStatus { true, outside, 1, std::nullopt } } });
                return path;
            },
            QStringLiteral("Not signed in or backup folder not found. Refresh status."), true, true, std::nullopt },
        { "the backup root itself", StorageProviderIdentifier::googleDrive,
            [](DeletionScenario& t) {
                const QString path = t.add(QStringLiteral("Docs"));
                t.saveRows({ FileMapping(FileMapping::legacyVaultUID, FileMapping::rootPseudoPath, std::nullopt,
                    std::nullopt, t.root, QStringLiteral("google_drive"), t.env.clock.now(), std::nullopt, true, 0,
                    std::nullopt, std::nullopt, std::nullopt, false) });
                t.model->applyStatusBatch({ { path, DriveBackedUpStatus { true, t.root, 1, std::nullopt } } });
                return path;
            },
            QStringLiteral("Cannot delete Root folder. Data integrity check failed."), true, true, std::nullopt },
        { "already gone (the provider's not-found)", StorageProviderIdentifier::googleDrive,
            [](DeletionScenario& t) {
                const QString path = t.backedUp(QStringLiteral("Docs"), QStringLiteral("Docs"));
                t.env.storage->deleteFailure = std::make_exception_ptr(StorageError::notFound());
                return path;
            },
            QStringLiteral("Delete failed: Item not found."), true, true, false },
        { "failed", StorageProviderIdentifier::box,
            [](DeletionScenario& t) {
                const QString path = t.backedUp(QStringLiteral("Docs"), QStringLiteral("Docs"));
                t.env.storage->deleteFailure = std::make_exception_ptr(
                    makeTarnwickError(TarnwickErrorCode::badRequest, QStringLiteral("HTTP 500")));
                return path;
            },
            QStringLiteral("Delete failed: HTTP 500"), true, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeletionScenario t;
        t.start(c.provider);
        const QString path = c.arrange(t);
        const qsizetype reportsBefore = t.env.reports->reports().size();
        t.deleteAndWait(path);
        EXPECT_EQ(t.env.messages.message(), c.message);
        EXPECT_EQ(t.listed(path), c.stillListed);
        const auto status = t.model->driveStatus().value(path);
        EXPECT_EQ(t.env.storage->deleted.isEmpty(), c.remoteStillThere);
        QTest::qWait(50);
        if (c.reportSuccess) {
            ASSERT_EQ(t.env.reports->reports().size(), reportsBefore + 1);
            EXPECT_EQ(t.env.reports->reports().first().success(), *c.reportSuccess);
        } else {
            EXPECT_EQ(t.env.reports->reports().size(), reportsBefore);
        }
        Q_UNUSED(status);
    }
}

TEST(RemoteDeletion, AFolderAlreadyGoneIsTakenOffTheList)
{
    DeletionScenario t;
    t.start(StorageProviderIdentifier::googleDrive);
    QString remote;
    const QString path = t.backedUp(QStringLiteral("Docs"), QStringLiteral("Docs"), &remote);
    // Gone by the time of the delete (removed elsewhere), while the status still names it.
    runTask(t.env.storage->deleteItem(remote, nullptr));
    t.env.storage->deleted.clear();
    t.model->applyStatusBatch({ { path, DriveBackedUpStatus { true, remote, 1, std::nullopt } } });
    t.deleteAndWait(path);
    EXPECT_FALSE(t.listed(path));
    EXPECT_EQ(t.env.messages.message(),
        QStringLiteral("Remote folder was already missing. Removed local backup entry for Docs."));
    EXPECT_FALSE(t.env.store->mapping(path + QStringLiteral("/a.txt")).has_value());
}

TEST(RemoteDeletion, DeletingOneOfTwoSameNamedDropboxFoldersLeavesTheOther)
{
    DeletionScenario t;
    t.start(StorageProviderIdentifier::dropbox);
    QString firstRemote;
    QString secondRemote;
    const QString first = t.backedUp(QStringLiteral("one/Photos"), QStringLiteral("Photos"), &firstRemote);
    const QString second = t.backedUp(QStringLiteral("two/Photos"), QStringLiteral("Photos (2)"), &secondRemote);
    t.deleteAndWait(second);
    EXPECT_EQ(t.env.storage->deleted, QStringList { secondRemote });
    EXPECT_TRUE(t.env.storage->contains(firstRemote));
    EXPECT_TRUE(t.listed(first));
    EXPECT_FALSE(t.listed(second));
    EXPECT_TRUE(t.env.store->mapping(first + QStringLiteral("/a.txt")).has_value());
}

} // namespace
} // namespace tarnwick::test
