#include "app/engine/backup/folder_change_analysis.h"

#include "app/engine/backup/upload_checks.h"
#include "app/mapping/file_mapping_database.h"
#include "app/mapping/file_mapping_store.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QTimeZone>
#include <QtConcurrent>

namespace tarnwick {

namespace {

struct LocalFile {
    QString canonicalPath;
    qint64 size = 0;
    QDateTime modified;
};

void collectFiles(const QString& directoryPath, const QStringList& ignoredPatterns, QList<LocalFile>& files)
{
    const QFileInfoList listing
        = QDir(directoryPath).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Unsorted);
    for (const QFileInfo& info : listing) {
        if (info.isSymLink() || isIgnoredName(info.fileName(), ignoredPatterns))
            continue;
        if (info.isDir())
            collectFiles(info.filePath(), ignoredPatterns, files);
        else if (info.isFile())
            files.append(LocalFile {
                FileMappingStore::canonicalPath(info.filePath()), info.size(), info.lastModified().toUTC() });
    }
}

FolderChangeAnalysis analyse(const QString& folderPath, const QStringList& ignoredPatterns, bool expectEncrypted)
{
    QList<LocalFile> files;
    collectFiles(folderPath, ignoredPatterns, files);
    FolderChangeAnalysis result;
    result.regularFileCount = files.size();
    FileMappingDatabase* database = FileMappingStore::shared().db();
    const QString vault = FileMappingStore::activeVaultUID();
    for (const LocalFile& file : files) {
        std::optional<FileMapping> row;
        if (database)
            database->readQueue().sync([&] { row = database->fetchMapping(vault, file.canonicalPath); });
        if (row && !row->isFolder && row->isUnchanged(file.size, file.modified, expectEncrypted))
            continue;
        ++result.workCount;
        result.workBytes += file.size;
    }
    return result;
}

} // namespace

QCoro::Task<FolderChangeAnalysis> FolderChangeAnalysis::analyseFolderForChanges(QString folderPath,
    QStringList ignoredPatterns, QString canonicalFolderPath, std::optional<QString> accessToken,
    std::optional<QString> providerKey, bool expectEncrypted)
{
    Q_UNUSED(canonicalFolderPath);
    Q_UNUSED(accessToken);
    Q_UNUSED(providerKey);
    const QFuture<FolderChangeAnalysis> analysing = QtConcurrent::run([folderPath, ignoredPatterns, expectEncrypted] {
        return analyse(folderPath, ignoredPatterns, expectEncrypted);
    });
    co_return co_await analysing;
}

} // namespace tarnwick
