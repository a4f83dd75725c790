#pragma once

// Header only: the test programs that use it link the engine, the shared support library does not.

#include "app/engine/backup/default_backup_driver.h"
#include "app/engine/backup/remote_backup_folder.h"
#include "app/engine/pipeline/upload_session_state.h"
#include "app/mapping/file_mapping_store.h"
#include "core/error.h"
#include "tests/support/fake_cloud_process.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_environment.h"
#include "tests/support/when_fault_fires.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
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
    QString backUp(const QString& relative, const std::shared_ptr<UploadSessionState>& state,
        DefaultBackupDriver::ProgressSink progress = {})
    {
        const QString folder = m_local.filePath(relative);
        const QString folderID = runTask(RemoteBackupFolder::resolve(m_driver, folder, m_root, m_tokens));
        runTask(m_backupDriver.processDirectory(folder, folderID, folder, m_root, { QStringLiteral("node_modules") },
            m_tokens, std::move(progress), state, folderID));
        FileMappingStore::shared().waitForBackgroundTasks();
        return folderID;
    }

    // Backs up "Stalled/a.txt" with a time-out of 300 ms while the fake holds the file's upload request (`method` on
    // `path`) back far longer. The file fails with the time-out, and its upload has ended by the time the walk
    // returns: nothing of it follows the failure, even once the stall is over. The next backup sends it.
    void backUpThroughAStalledUpload(FakeCloudProcess& cloud, const QString& method, const QString& path)
    {
        using namespace std::chrono_literals;
        constexpr int stallMs = 3000;
        const std::chrono::milliseconds usualTimeout = DefaultBackupDriver::uploadTimeout;
        DefaultBackupDriver::uploadTimeout = 300ms;
        write(QStringLiteral("Stalled/a.txt"), "held back");
        cloud.addFault({ { QStringLiteral("kind"), QStringLiteral("stall") }, { QStringLiteral("stallMs"), stallMs },
            { QStringLiteral("method"), method }, { QStringLiteral("path"), path }, { QStringLiteral("count"), 1 } });
        QStringList events;
        const auto record = [&events](const ProgressEvent& event) {
            if (std::holds_alternative<ProgressEvent::FileFailed>(event.value))
                events << QStringLiteral("failed");
            else if (std::holds_alternative<ProgressEvent::FileSucceeded>(event.value))
                events << QStringLiteral("succeeded");
            else if (std::holds_alternative<ProgressEvent::FileProgress>(event.value))
                events << QStringLiteral("progress");
        };
        auto first = std::make_shared<UploadSessionState>();
        QElapsedTimer clock;
        clock.start();
        backUp(QStringLiteral("Stalled"), first, record);
        DefaultBackupDriver::uploadTimeout = usualTimeout;
        EXPECT_LT(clock.elapsed(), stallMs) << "the walk waited for the stalled request to be answered";
        ASSERT_EQ(first->failures().size(), 1u);
        EXPECT_TRUE(describeException(first->failures().front().error).contains(QStringLiteral("Upload timeout")));
        QTest::qWait(stallMs + 1000);
        ASSERT_FALSE(events.isEmpty());
        EXPECT_EQ(events.last().toStdString(), "failed") << events.join(u' ').toStdString();

        auto second = std::make_shared<UploadSessionState>();
        backUp(QStringLiteral("Stalled"), second);
        EXPECT_TRUE(second->failures().empty());
        EXPECT_EQ(second->success(), 1);
    }

    // Backs up "Tree" while the fake breaks the connection of folder creations (`method` on `path`): first the top
    // folder's before the provider made it, then, once "Tree/sub" appears, the subfolder's after the provider made it
    // (its answer is cut). Both are tried again, as uploads are, and nothing is left out of either run.
    void backUpWhileFolderCreationsDropOnce(FakeCloudProcess& cloud, const QString& method, const QString& path)
    {
        const QJsonObject fault { { QStringLiteral("kind"), QStringLiteral("reset") },
            { QStringLiteral("method"), method }, { QStringLiteral("path"), path } };
        // Unanswered three times: more than the transfer layer's own second sending of a request whose kept
        // connection dropped unanswered, so that the folder request's retry has to carry it.
        QJsonObject unanswered = fault;
        unanswered.insert(QStringLiteral("afterBytes"), 0);
        unanswered.insert(QStringLiteral("count"), 3);
        QJsonObject cutAnswer = fault;
        cutAnswer.insert(QStringLiteral("afterResponseBytes"), 5);
        cutAnswer.insert(QStringLiteral("count"), 1);

        write(QStringLiteral("Tree/a.txt"), "a");
        cloud.addFault(unanswered);
        auto first = std::make_shared<UploadSessionState>();
        backUp(QStringLiteral("Tree"), first);
        EXPECT_TRUE(first->failures().empty());
        EXPECT_EQ(first->success(), 1);

        write(QStringLiteral("Tree/sub/b.txt"), "bb");
        cloud.addFault(cutAnswer);
        auto second = std::make_shared<UploadSessionState>();
        backUp(QStringLiteral("Tree"), second);
        EXPECT_TRUE(second->failures().empty());
        EXPECT_EQ(second->success(), 1);
    }

    static QStringList folderCreationsDroppedOnceListing()
    {
        return { QStringLiteral("Tree/"), QStringLiteral("Tree/a.txt 1 x1"), QStringLiteral("Tree/sub/"),
            QStringLiteral("Tree/sub/b.txt 2 x1") };
    }

    // Names that differ only in letter case, which Dropbox and Box take for one: "Docs" holds the files README (5
    // bytes) and readme (7 bytes), the folders Photos and photos, and a link PHOTOS. One of each pair goes up (the
    // first in code-point order), the other fails naming it, run after run; nothing is overwritten. In "Later", readme
    // is backed up first, and a README that appears afterwards is the one that fails.
    void backUpNamesThatDifferOnlyInCase(const QString& providerName)
    {
        write(QStringLiteral("Docs/README"), "upper");
        write(QStringLiteral("Docs/readme"), "lower!!");
        write(QStringLiteral("Docs/Photos/a.txt"), "a");
        write(QStringLiteral("Docs/photos/b.txt"), "bb");
        // A link is never backed up, so it takes no name from the folders.
        QFile::link(m_local.filePath(QStringLiteral("Docs/Photos")), m_local.filePath(QStringLiteral("Docs/PHOTOS")));
        const QString reasonEnd
            = QStringLiteral(" is here too: %1 cannot keep two names that differ only in letter case")
                  .arg(providerName);
        const QStringList expected { m_local.filePath(QStringLiteral("Docs/photos")) + QStringLiteral(": \"Photos\"")
                + reasonEnd,
            m_local.filePath(QStringLiteral("Docs/readme")) + QStringLiteral(": \"README\"") + reasonEnd };
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            auto state = std::make_shared<UploadSessionState>();
            backUp(QStringLiteral("Docs"), state);
            EXPECT_EQ(failureLines(*state), expected);
            EXPECT_EQ(state->success() + state->unchanged(), 2);
        }

        write(QStringLiteral("Later/readme"), "backed up first");
        auto first = std::make_shared<UploadSessionState>();
        backUp(QStringLiteral("Later"), first);
        EXPECT_TRUE(first->failures().empty());
        write(QStringLiteral("Later/README"), "a newcomer");
        auto second = std::make_shared<UploadSessionState>();
        backUp(QStringLiteral("Later"), second);
        EXPECT_EQ(failureLines(*second),
            QStringList {
                m_local.filePath(QStringLiteral("Later/README")) + QStringLiteral(": \"readme\"") + reasonEnd });
        EXPECT_EQ(second->unchanged(), 1);
    }

    static QStringList namesThatDifferOnlyInCaseListing()
    {
        return { QStringLiteral("Docs/"), QStringLiteral("Docs/Photos/"), QStringLiteral("Docs/Photos/a.txt 1 x1"),
            QStringLiteral("Docs/README 5 x1"), QStringLiteral("Later/"), QStringLiteral("Later/readme 15 x1") };
    }

    // Each failure as "path: reason", sorted.
    static QStringList failureLines(const UploadSessionState& state)
    {
        QStringList lines;
        for (const UploadSessionState::Failure& failure : state.failures())
            lines << failure.fileURL.toLocalFile() + QStringLiteral(": ") + describeException(failure.error);
        lines.sort();
        return lines;
    }

    // Backs up "one/<first>" (a.txt: 5 bytes) and then "two/<second>" (a.txt: 7 bytes), names the provider takes for
    // one: the two must get two remote folders, and keep them on the next run.
    void backUpTwoFoldersOfOneName(
        const QString& first = QStringLiteral("Photos"), const QString& second = QStringLiteral("Photos"))
    {
        const QString firstFolder = QStringLiteral("one/") + first;
        const QString secondFolder = QStringLiteral("two/") + second;
        write(firstFolder + QStringLiteral("/a.txt"), "first");
        write(secondFolder + QStringLiteral("/a.txt"), "second!");
        auto state = std::make_shared<UploadSessionState>();
        const QString firstID = backUp(firstFolder, state);
        const QString secondID = backUp(secondFolder, state);
        EXPECT_NE(firstID, secondID);
        EXPECT_TRUE(state->failures().empty());
        EXPECT_EQ(state->success(), 2);

        auto again = std::make_shared<UploadSessionState>();
        EXPECT_EQ(backUp(firstFolder, again), firstID);
        EXPECT_EQ(backUp(secondFolder, again), secondID);
        EXPECT_TRUE(again->failures().empty());
        EXPECT_EQ(again->unchanged(), 2);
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

    // "one/Photos" and "two/photos" on Dropbox and Box, which take the two names for one.
    static QStringList twoFoldersWhoseNamesDifferOnlyInCaseListing()
    {
        return { QStringLiteral("Photos/"), QStringLiteral("Photos/a.txt 5 x1"), QStringLiteral("photos (2)/"),
            QStringLiteral("photos (2)/a.txt 7 x1") };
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
