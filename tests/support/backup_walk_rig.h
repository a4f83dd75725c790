#pragma once

// Header only: the test programs that use it link the engine, the shared support library does not.

#include "app/engine/backup/default_backup_driver.h"
#include "app/engine/backup/remote_backup_folder.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/mapping/file_mapping_store.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"
#include "tests/support/when_fault_fires.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace tarnwick::test {

// Backs up local folders through the backup driver's walk over one provider driver, as a headless run does: the
// folder's own remote folder under the backup root, then the walk into it, with "node_modules" ignored.
class BackupWalkRig {
public:
    explicit BackupWalkRig(std::shared_ptr<StorageDriver> driver)
        : m_driver(std::move(driver))
        , m_backupDriver(m_driver)
        , m_tokens(runTask(m_driver->tokenProvider()))
        , m_root(runTask(m_backupDriver.ensureRootFolder()))
    {
    }

    // The backup root's id.
    QString root() const { return m_root; }

    // Writes `contents` at `relative` below the rig's temporary folder; answers the full path.
    QString write(const QString& relative, const QByteArray& contents)
    {
        const QString path = m_local.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, contents);
        return path;
    }

    // Rewrites a file with a modification time well apart from the one backed up.
    void change(const QString& relative, const QByteArray& contents)
    {
        QFile file(write(relative, contents));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60), QFileDevice::FileModificationTime);
    }

    // Backs up the folder at `relative`; answers the remote folder it went to.
    QString backUp(const QString& relative, const std::shared_ptr<UploadSessionState>& state)
    {
        const QString folder = m_local.filePath(relative);
        const QString folderID = runTask(RemoteBackupFolder::resolve(m_driver, folder, m_root, m_tokens));
        runTask(m_backupDriver.processDirectory(
            folder, folderID, folder, m_root, { QStringLiteral("node_modules") }, m_tokens, {}, state, folderID));
        FileMappingStore::shared().waitForBackgroundTasks();
        return folderID;
    }

    // Backs up "one/Photos" (a.txt: 5 bytes) and then "two/Photos" (a.txt: 7 bytes); the two must get two remote
    // folders.
    void backUpTwoFoldersOfOneName()
    {
        write(QStringLiteral("one/Photos/a.txt"), "first");
        write(QStringLiteral("two/Photos/a.txt"), "second!");
        auto state = std::make_shared<UploadSessionState>();
        const QString firstID = backUp(QStringLiteral("one/Photos"), state);
        const QString secondID = backUp(QStringLiteral("two/Photos"), state);
        EXPECT_NE(firstID, secondID);
        EXPECT_TRUE(state->failures().empty());
    }

    // What the scenarios below ask of the provider's test.
    struct Cloud {
        // Upload requests the fake cloud has received so far.
        std::function<int()> uploads;
        // The stored content of the file at this path below the backup root.
        std::function<QByteArray(const QString& path)> content;
    };

    // Backs up "Old/epoch.txt", dated 1970-01-01, twice: the second run counts it unchanged and sends nothing.
    void backUpAFileDatedTheEpochTwice(const Cloud& cloud)
    {
        setModificationTime(write(QStringLiteral("Old/epoch.txt"), "from 1970"), 0);
        auto first = std::make_shared<UploadSessionState>();
        backUp(QStringLiteral("Old"), first);
        EXPECT_EQ(first->success(), 1);
        EXPECT_TRUE(first->failures().empty());

        const int sent = cloud.uploads();
        auto second = std::make_shared<UploadSessionState>();
        backUp(QStringLiteral("Old"), second);
        EXPECT_EQ(cloud.uploads(), sent);
        EXPECT_EQ(second->unchanged(), 1);
        EXPECT_EQ(second->success(), 0);
        EXPECT_EQ(cloud.content(QStringLiteral("Old/epoch.txt")), QByteArray("from 1970"));
    }

    // Backs up "Notes/notes.txt", changes it, and backs it up again while an editor saves it over (a new file renamed
    // onto it) as the `hits`-th request that `stall` holds waits; `stall` (a stall fault of `fake`, made once the
    // first run is done) should catch the check of the file's row. The version sent is the one recorded: the run
    // after sends nothing.
    void saveOverAFileWhileItsUploadStarts(
        FakeCloudProcess& fake, const std::function<QJsonObject()>& stall, int hits, const Cloud& cloud)
    {
        const QString path = write(QStringLiteral("Notes/notes.txt"), "first version");
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        setModificationTime(path, now - 7200);
        backUp(QStringLiteral("Notes"), std::make_shared<UploadSessionState>());

        writeFile(path, "second version");
        setModificationTime(path, now - 3600);
        const int fault = fake.addFault(stall());
        auto saved = std::make_shared<UploadSessionState>();
        {
            WhenFaultFires save(fake, fault, hits, [path] { saveLikeAnEditor(path, "third and final version"); });
            backUp(QStringLiteral("Notes"), saved);
            EXPECT_TRUE(save.fired());
        }
        fake.control("DELETE", QStringLiteral("/faults"));
        EXPECT_EQ(saved->success(), 1);
        EXPECT_TRUE(saved->failures().empty());
        EXPECT_EQ(cloud.content(QStringLiteral("Notes/notes.txt")), QByteArray("third and final version"));

        const int sent = cloud.uploads();
        auto after = std::make_shared<UploadSessionState>();
        backUp(QStringLiteral("Notes"), after);
        EXPECT_EQ(cloud.uploads(), sent);
        EXPECT_EQ(after->unchanged(), 1);
    }

    static QStringList twoFoldersOfOneNameListing()
    {
        return { QStringLiteral("Photos (2)/"), QStringLiteral("Photos (2)/a.txt 7 x1"), QStringLiteral("Photos/"),
            QStringLiteral("Photos/a.txt 5 x1") };
    }

private:
    std::shared_ptr<StorageDriver> m_driver;
    DefaultBackupDriver m_backupDriver;
    std::shared_ptr<TokenProvider> m_tokens;
    QTemporaryDir m_temp;
    QDir m_local { m_temp.path() };
    QString m_root;
};

} // namespace tarnwick::test
