#include "tests/app/audit/support/fake_restore_driver.h"

#include "core/storage/storage_error.h"

#include <QCoroTimer>

namespace tarnwick::test {

FileRevision revision(
    const QString& id, const char* modifiedTime, std::optional<qint64> size, std::optional<QString> originalFilename)
{
    return FileRevision {
        id,
        modifiedTime ? std::optional<QString>(QString::fromLatin1(modifiedTime)) : std::nullopt,
        size,
        std::move(originalFilename),
    };
}

QString FakeRestoreDriver::addFolder(const QString& parentID, const QString& id, const QString& name)
{
    children[parentID].append(CloudItem { id, name, QStringLiteral("folder"), std::nullopt, std::nullopt, true });
    children.insert(id, children.value(id));
    return id;
}

QString FakeRestoreDriver::addFile(
    const QString& parentID, const QString& id, const QString& name, QList<FileRevision> fileRevisions)
{
    children[parentID].append(CloudItem { id, name, QStringLiteral("file"), std::nullopt, std::nullopt, false });
    revisions.insert(id, std::move(fileRevisions));
    return id;
}

QCoro::Task<void> FakeRestoreDriver::answerAfterDelay(QString id)
{
    ++inFlight;
    peakInFlight = std::max(peakInFlight, inFlight);
    const std::chrono::milliseconds delay = delays.value(id, std::chrono::milliseconds(0));
    if (delay.count() > 0) {
        QCoro::Task<> waiting = QCoro::sleepFor(delay);
        co_await std::move(waiting);
    }
    --inFlight;
    if (const auto failure = failures.constFind(id); failure != failures.constEnd())
        (*failure)();
}

QCoro::Task<QList<CloudItem>> FakeRestoreDriver::listChildren(std::optional<QString> parentID)
{
    const QString id = parentID.value_or(QString());
    ++listRequests;
    listedFolders.append(id);
    if (beforeRequest)
        beforeRequest(QStringLiteral("list"), id);
    QCoro::Task<void> answering = answerAfterDelay(id);
    co_await std::move(answering);
    if (!children.contains(id))
        throw StorageError::notFound();
    co_return children.value(id);
}

QCoro::Task<std::optional<QString>> FakeRestoreDriver::findBackupRootFolderID()
{
    co_return hasRoot ? std::optional<QString>(rootID) : std::nullopt;
}

QCoro::Task<std::optional<QString>> FakeRestoreDriver::findFolder(QString)
{
    co_return std::nullopt;
}

QCoro::Task<bool> FakeRestoreDriver::isInAppDataFolder(QString)
{
    co_return true;
}

QCoro::Task<QList<FileRevision>> FakeRestoreDriver::listRevisions(QString fileID)
{
    ++revisionRequests;
    revisionFiles.append(fileID);
    if (beforeRequest)
        beforeRequest(QStringLiteral("revisions"), fileID);
    QCoro::Task<void> answering = answerAfterDelay(fileID);
    co_await std::move(answering);
    if (!revisions.contains(fileID))
        throw StorageError::notFound();
    co_return revisions.value(fileID);
}

QCoro::Task<void> FakeRestoreDriver::downloadFile(QString, QString, std::optional<QString>, DownloadProgress)
{
    co_return;
}

SampleAccount sampleAccount(int folders, int filesPerFolder)
{
    SampleAccount account;
    account.driver = std::make_shared<FakeRestoreDriver>();
    FakeRestoreDriver& driver = *account.driver;
    driver.children.insert(driver.rootID, {});
    const QString docs = driver.addFolder(driver.rootID, QStringLiteral("f-docs"), QStringLiteral("Docs"));
    const QString photos = driver.addFolder(driver.rootID, QStringLiteral("f-photos"), QStringLiteral("Photos"));
    QStringList docFolders { docs };
    for (int folder = 0; folder < folders; ++folder)
        docFolders.append(
            driver.addFolder(docs, QStringLiteral("f-docs-%1").arg(folder), QStringLiteral("Sub %1").arg(folder)));

    int fileNumber = 0;
    const auto addFiles = [&](const QString& folderID, const QString& localFolder, bool mapped) {
        for (int index = 0; index < filesPerFolder; ++index) {
            const QString id = QStringLiteral("file-%1").arg(fileNumber, 5, 10, QLatin1Char('0'));
            const bool encryptedName = fileNumber % 7 == 3;
            const QString name
                = QStringLiteral("File %1.txt").arg(fileNumber) + (encryptedName ? QStringLiteral(".enc") : QString());
            driver.addFile(folderID, id, name,
                {
                    revision(id + QStringLiteral("-r1"), "2024-03-01T10:00:00Z", 100 + fileNumber,
                        QStringLiteral("original-%1.txt").arg(fileNumber)),
                    revision(id + QStringLiteral("-r3"), "2024-05-01T10:00:00.250Z", 300 + fileNumber),
                    revision(id + QStringLiteral("-r2"), "2024-04-01T10:00:00+02:00", std::nullopt),
                    revision(id + QStringLiteral("-later"), "2099-01-01T00:00:00Z", 999),
                });
            account.revisionsBeforeCutoff += 3;
            if (mapped) {
                FileMapping mapping;
                mapping.vaultUID = QStringLiteral("google_drive_sample");
                mapping.canonicalPath = localFolder + QStringLiteral("/local-%1.txt").arg(fileNumber);
                mapping.driveFileID = id;
                mapping.isEncrypted = fileNumber % 3 == 0;
                account.mappings.insert(id, mapping);
            }
            ++fileNumber;
        }
    };
    for (int index = 0; index < docFolders.size(); ++index) {
        const QString local
            = index == 0 ? QStringLiteral("/home/u/Docs") : QStringLiteral("/home/u/Docs/Sub %1").arg(index - 1);
        addFiles(docFolders.at(index), local, true);
    }
    addFiles(photos, QString(), false);
    account.fileCount = fileNumber;
    return account;
}

} // namespace tarnwick::test
