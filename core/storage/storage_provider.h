#pragma once

#include "core/cancellation_token.h"
#include "core/storage/file_metadata.h"
#include "core/storage/provider_item.h"
#include "core/storage/token_provider.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

// Receives the fraction done, 0.0 to 1.0.
using ProgressHandler = std::function<void(double fraction)>;

// The provider-neutral remote operations every provider driver offers. Local files are given by absolute path.
// Failures are thrown (StorageError for the common cases). Operations may run concurrently against one conformer;
// a conformer with mutable state protects it itself. A conformer that holds its own signed-in client may ignore the
// token provider.
class StorageProvider {
public:
    virtual ~StorageProvider() = default;

    // Uploads the whole file into the parent folder and returns its remote id. A non-empty `existingFileID`
    // replaces that file's content (a new version); `etag` is its last seen entity tag, sent as a precondition by
    // conformers that can; `name` defaults to the file's own name. Cancelling `cancellation` ends the upload early
    // (requests in flight are aborted) with a failure; it has ended, and reads the file no more, once the task ends.
    virtual QCoro::Task<QString> uploadFile(QString filePath, QString parentID,
        std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress, std::optional<QString> existingFileID,
        std::optional<QString> etag, std::optional<QString> name, CancellationToken cancellation = {})
        = 0;
    // An absent parent is the provider's top level. Does not look for an existing folder first.
    virtual QCoro::Task<QString> createFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
        = 0;
    // Whether the item still exists.
    virtual QCoro::Task<bool> validate(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) = 0;
    // Direct children, folders and files, in the provider's order.
    virtual QCoro::Task<QList<ProviderItem>> listChildren(
        std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
        = 0;
    // Removes the item; an unknown id throws StorageError::notFound().
    virtual QCoro::Task<void> deleteItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) = 0;
    // The current content, or the given earlier revision, is at `destinationPath` when this returns.
    virtual QCoro::Task<void> downloadFile(QString fileID, QString destinationPath, std::optional<QString> revisionID,
        std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress)
        = 0;
    // The first child folder named exactly `name`; no match is no id, not an error.
    virtual QCoro::Task<std::optional<QString>> findFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider)
        = 0;
    // The first child that is not a folder and is named exactly `name`.
    virtual QCoro::Task<std::optional<QString>> findChild(
        QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider)
        = 0;
    // An unknown id throws.
    virtual QCoro::Task<FileMetadata> metadata(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) = 0;
    // A server-side copy of the folder and its contents into the target; returns the new top folder's id.
    virtual QCoro::Task<QString> copyFolder(
        QString sourceFolderID, QString targetParentID, std::shared_ptr<TokenProvider> tokenProvider)
        = 0;
    // Whether the item lies in the provider's private application-data space.
    virtual QCoro::Task<bool> isInAppDataFolder(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) = 0;
};

} // namespace tarnwick
