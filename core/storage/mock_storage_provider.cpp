#include "core/storage/mock_storage_provider.h"

#include "core/clock.h"
#include "core/file_system_error.h"
#include "core/storage/provider_child_lookup.h"
#include "core/storage/storage_error.h"

#include <QFile>
#include <QFileInfo>

namespace tarnwick {

QString MockStorageProvider::mintID()
{
    ++m_counter;
    return QStringLiteral("mock-") + QString::number(m_counter);
}

QList<ProviderItem> MockStorageProvider::children(const std::optional<QString>& parentID) const
{
    QList<ProviderItem> items;
    for (const ProviderItem& item : m_store) {
        const auto parent = m_parentByID.constFind(item.id);
        if (parent == m_parentByID.constEnd())
            continue;
        if (*parent == parentID)
            items.append(item);
    }
    return items;
}

QCoro::Task<QString> MockStorageProvider::uploadFile(QString filePath, QString parentID, std::shared_ptr<TokenProvider>,
    ProgressHandler progress, std::optional<QString> existingFileID, std::optional<QString>,
    std::optional<QString> name, CancellationToken)
{
    const bool replacing = existingFileID && !existingFileID->isEmpty();
    const QString id = replacing ? *existingFileID : mintID();
    const QString itemName = name.value_or(QFileInfo(filePath).fileName());
    m_store.insert(id, ProviderItem { id, itemName, false, std::nullopt });
    if (!replacing)
        m_parentByID.insert(id, parentID);
    m_metadata.insert(id, FileMetadata { id, itemName, std::nullopt, Clock::shared().now(), false, std::nullopt });
    if (progress)
        progress(1.0);
    co_return id;
}

QCoro::Task<QString> MockStorageProvider::createFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider>)
{
    const QString id = mintID();
    m_store.insert(id, ProviderItem { id, name, true, std::nullopt });
    m_parentByID.insert(id, parentID);
    m_metadata.insert(id, FileMetadata { id, name, std::nullopt, Clock::shared().now(), true, std::nullopt });
    co_return id;
}

QCoro::Task<bool> MockStorageProvider::validate(QString remoteID, std::shared_ptr<TokenProvider>)
{
    co_return m_store.contains(remoteID);
}

QCoro::Task<QList<ProviderItem>> MockStorageProvider::listChildren(
    std::optional<QString> parentID, std::shared_ptr<TokenProvider>)
{
    co_return children(parentID);
}

QCoro::Task<void> MockStorageProvider::deleteItem(QString remoteID, std::shared_ptr<TokenProvider>)
{
    if (m_store.remove(remoteID) == 0)
        throw StorageError::notFound();
    m_metadata.remove(remoteID);
    m_parentByID.remove(remoteID);
    co_return;
}

QCoro::Task<void> MockStorageProvider::downloadFile(QString fileID, QString destinationPath, std::optional<QString>,
    std::shared_ptr<TokenProvider>, ProgressHandler progress)
{
    if (!m_store.contains(fileID))
        throw StorageError::notFound();
    QFile file(destinationPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError::fromDevice(file, QStringLiteral("write"), destinationPath);
    file.close();
    if (progress)
        progress(0.0);
    co_return;
}

QCoro::Task<std::optional<QString>> MockStorageProvider::findFolder(
    QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider>)
{
    co_return ProviderChildLookup::findFolderID(name, children(parentID));
}

QCoro::Task<std::optional<QString>> MockStorageProvider::findChild(
    QString name, QString parentID, std::shared_ptr<TokenProvider>)
{
    co_return ProviderChildLookup::findFileID(name, children(parentID));
}

QCoro::Task<FileMetadata> MockStorageProvider::metadata(QString fileID, std::shared_ptr<TokenProvider>)
{
    const auto it = m_metadata.constFind(fileID);
    if (it == m_metadata.constEnd())
        throw StorageError::notFound();
    co_return *it;
}

QCoro::Task<QString> MockStorageProvider::copyFolder(
    QString sourceFolderID, QString targetParentID, std::shared_ptr<TokenProvider>)
{
    const auto source = m_store.constFind(sourceFolderID);
    if (source == m_store.constEnd() || !source->isFolder)
        throw StorageError::notFound();
    const QString name = source->name;
    const QString newID = mintID();
    m_store.insert(newID, ProviderItem { newID, name, true, std::nullopt });
    m_parentByID.insert(newID, targetParentID);
    if (const auto sourceMetadata = m_metadata.constFind(sourceFolderID); sourceMetadata != m_metadata.constEnd()) {
        FileMetadata copy = *sourceMetadata;
        copy.id = newID;
        copy.modifiedTime = Clock::shared().now();
        copy.isFolder = true;
        m_metadata.insert(newID, copy);
    }
    co_return newID;
}

} // namespace tarnwick
