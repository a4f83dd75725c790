#pragma once

#include "app/engine/interfaces/restore_driver.h"
#include "app/mapping/file_mapping.h"

#include <QHash>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick::test {

// An in-memory cloud account seen through the restore driver: folders, files and their revisions, with request
// counters, delays and failures per item, and a hook called before every request.
class FakeRestoreDriver final : public RestoreDriver {
public:
    QString rootID = QStringLiteral("root");
    bool hasRoot = true;
    QHash<QString, QList<CloudItem>> children;
    QHash<QString, QList<FileRevision>> revisions;
    // Thrown instead of answering for that folder or file.
    QHash<QString, std::function<void()>> failures;
    QHash<QString, std::chrono::milliseconds> delays;
    // Called before every listing ("list", folder id) and revision listing ("revisions", file id).
    std::function<void(const QString& operation, const QString& id)> beforeRequest;

    int listRequests = 0;
    int revisionRequests = 0;
    int inFlight = 0;
    int peakInFlight = 0;
    QStringList listedFolders;
    QStringList revisionFiles;

    QString addFolder(const QString& parentID, const QString& id, const QString& name);
    QString addFile(const QString& parentID, const QString& id, const QString& name, QList<FileRevision> fileRevisions);

    std::shared_ptr<StorageDriver> storageDriver() const override { return nullptr; }
    QCoro::Task<QList<CloudItem>> listChildren(std::optional<QString> parentID) override;
    QCoro::Task<std::optional<QString>> findBackupRootFolderID() override;
    QCoro::Task<std::optional<QString>> findFolder(QString name) override;
    QCoro::Task<bool> isInAppDataFolder(QString remoteID) override;
    QCoro::Task<QList<FileRevision>> listRevisions(QString fileID) override;
    QCoro::Task<void> downloadFile(
        QString fileID, QString destinationPath, std::optional<QString> revisionID, DownloadProgress progress) override;

private:
    QCoro::Task<void> answerAfterDelay(QString id);
};

FileRevision revision(const QString& id, const char* modifiedTime, std::optional<qint64> size = std::nullopt,
    std::optional<QString> originalFilename = std::nullopt);

// A deterministic account: the root holds "Docs" and "Photos"; "Docs" holds `folders` subfolders; every folder holds
// `filesPerFolder` files with three revisions (2024) and one made after any test's cutoff (2099). Files of "Docs"
// are known to the mapping database (every third one encrypted), the others are not; ".enc" names are encrypted.
struct SampleAccount {
    std::shared_ptr<FakeRestoreDriver> driver;
    QHash<QString, FileMapping> mappings;
    int fileCount = 0;
    int revisionsBeforeCutoff = 0;
};
SampleAccount sampleAccount(int folders, int filesPerFolder);

} // namespace tarnwick::test
