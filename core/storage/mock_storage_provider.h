#pragma once

#include "core/storage/storage_provider_without_app_data.h"

#include <QMap>

namespace tarnwick {

// An account that exists only in this process: a tree of folders and files with ids "mock-1", "mock-2", … that are
// never reused. The token provider is ignored and every failure of its own is StorageError::notFound(). It holds no
// lock: operations on one instance must not overlap.
class MockStorageProvider final : public StorageProviderWithoutAppData {
public:
    // Does not read the file; records no size; reports 1.0 once. Keeps the recorded parent of an existing id.
    QCoro::Task<QString> uploadFile(QString filePath, QString parentID, std::shared_ptr<TokenProvider> tokenProvider,
        ProgressHandler progress, std::optional<QString> existingFileID, std::optional<QString> etag,
        std::optional<QString> name, CancellationToken cancellation = {}) override;
    QCoro::Task<QString> createFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<bool> validate(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<QList<ProviderItem>> listChildren(
        std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // Leaves the children of a removed folder in place.
    QCoro::Task<void> deleteItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // Writes an empty file and reports 0 once.
    QCoro::Task<void> downloadFile(QString fileID, QString destinationPath, std::optional<QString> revisionID,
        std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress) override;
    QCoro::Task<std::optional<QString>> findFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<std::optional<QString>> findChild(
        QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<FileMetadata> metadata(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // Copies the folder's own entry only, not its children.
    QCoro::Task<QString> copyFolder(
        QString sourceFolderID, QString targetParentID, std::shared_ptr<TokenProvider> tokenProvider) override;

private:
    QString mintID();
    QList<ProviderItem> children(const std::optional<QString>& parentID) const;

    QMap<QString, ProviderItem> m_store;
    QMap<QString, FileMetadata> m_metadata;
    // An absent parent marks an item at the top level.
    QMap<QString, std::optional<QString>> m_parentByID;
    qint64 m_counter = 0;
};

} // namespace tarnwick
