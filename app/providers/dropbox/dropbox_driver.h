#pragma once

#include "app/engine/interfaces/file_revision.h"
#include "app/engine/interfaces/storage_driver.h"
#include "core/error.h"

#include <QList>

#include <memory>

namespace tarnwick {

class DropboxAuthProvider;
class DropboxClientError;

// Dropbox as the engine's driver and as the provider-neutral storage interface. An item's id is its Dropbox path
// ("path_lower" as Dropbox reports it); the account root is the empty path and the backup root "/.tarnwick".
// Each operation takes a token from the token provider it is given, makes one client and calls one route per step;
// uploads go through DropboxResumableUploader, downloads are decrypted as they arrive (DownloadDelivery).
//
// A route error that reads as an authentication failure leads to one token renewal (shared with every other
// caller) and, when Dropbox refuses the renewal, to forgetting the Dropbox sign-in; the failed request is not
// repeated. Errors are "Tarnwick" errors: 401 "Dropbox authentication failed. Please reconnect in Settings.", or
// 400 with the operation's prefix and the client's description. Holds no state of its own.
class DropboxDriver final : public StorageDriver {
public:
    static constexpr qint64 maximumFileSize = 150LL * 1024 * 1024 * 1024;

    explicit DropboxDriver(std::shared_ptr<DropboxAuthProvider> authProvider);

    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::dropbox; }
    QString displayName() const override { return QStringLiteral("Dropbox"); }
    StorageProviderCapabilities capabilities() const override { return { false, true, true, maximumFileSize }; }
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override;
    QCoro::Task<bool> isSignedIn() override;
    QCoro::Task<std::optional<QString>> userDisplayName() override;
    QCoro::Task<std::optional<QString>> userEmail() override;

    // Stores the file at `existingFileID` when given, else at the parent's path and `name` (the file's own name
    // by default). `etag` is not used.
    std::shared_ptr<ProviderErrorClassifier> errorClassifier() const override;
    std::shared_ptr<ProviderRetryPolicy> retryPolicy() const override;

    QCoro::Task<QString> uploadFile(QString filePath, QString parentID, std::shared_ptr<TokenProvider> tokenProvider,
        ProgressHandler progress, std::optional<QString> existingFileID, std::optional<QString> etag,
        std::optional<QString> name, CancellationToken cancellation = {}) override;
    // An existing folder is a failure like any other.
    QCoro::Task<QString> createFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // A missing item answers false.
    QCoro::Task<bool> validate(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // Every page, in Dropbox's order.
    QCoro::Task<QList<ProviderItem>> listChildren(
        std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<void> deleteItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // `progress` receives 0 and then the number of bytes downloaded.
    QCoro::Task<void> downloadFile(QString fileID, QString destinationPath, std::optional<QString> revisionID,
        std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress) override;
    QCoro::Task<std::optional<QString>> findFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<std::optional<QString>> findChild(
        QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // Not implemented for Dropbox: code 501, without asking for a token.
    QCoro::Task<FileMetadata> metadata(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<QString> copyFolder(
        QString sourceFolderID, QString targetParentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // Dropbox has no application data space: false, without a request.
    QCoro::Task<bool> isInAppDataFolder(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;

    // At most 100 stored versions of the file, newest first.
    QCoro::Task<QList<FileRevision>> listRevisions(
        QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;

    // Whether `error` was taken for an authentication failure; renews the token, and forgets the sign-in when
    // Dropbox refuses the renewal. Never throws.
    QCoro::Task<bool> handleAuthError(std::exception_ptr error);

    // The path of an item: the id with a leading "/".
    static QString itemPath(const QString& id);
    // `name` inside the folder `parent` (leading and trailing "/" of the parent dropped).
    static QString dropboxPath(const std::optional<QString>& parent, const QString& name);
    // The path a listing asks for: the root ("") for no id, an "id:" id, an id without a leading "/", and a top-level
    // name of 20 or more letters, digits, "_" or "-"; the id otherwise.
    static QString listingPath(const std::optional<QString>& id);
    // Whether an error reads as an authentication failure.
    static bool isAuthenticationError(const std::exception& error);

    const std::shared_ptr<DropboxAuthProvider>& authProvider() const { return m_authProvider; }

private:
    // The error an operation raises for a failed route: 401 after an authentication failure, else 400 with `prefix`.
    QCoro::Task<Error> routeFailure(QString prefix, DropboxClientError error);
    // The error an upload raises for what the uploader threw.
    QCoro::Task<Error> uploadFailure(std::exception_ptr failure);

    std::shared_ptr<DropboxAuthProvider> m_authProvider;
};

} // namespace tarnwick
