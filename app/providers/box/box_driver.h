#pragma once

#include "app/engine/interfaces/file_revision.h"
#include "app/engine/interfaces/storage_driver.h"
#include "app/providers/box/box_resumable_uploader.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace tarnwick {

class BoxAuthProvider;

// Box storage over the Box API 2.0, with the bearer token of the Box sign-in. An id left empty as a parent means
// the backup root the sign-in caches, or Box's root folder "0".
//
// A request refused with 401 leads to one token refresh (shared with every other caller that needs one) and, when
// the backend refuses it, to signing the account out; the failed request is not repeated, and the operation fails
// with code 401 "Box authentication failed. Please reconnect in Settings.". Other failures are code 400 with the
// operation's prefix ("Box folder listing failed: ", "Box download failed: "…).
class BoxDriver final : public StorageDriver {
public:
    static constexpr qint64 maximumFileSize = 5LL * 1024 * 1024 * 1024 * 1024;
    // How often a download that Box has not made ready yet (202) is asked for again.
    static constexpr int downloadNotReadyRetries = 5;
    static constexpr int longestNotReadyWaitSeconds = 60;

    explicit BoxDriver(std::shared_ptr<BoxAuthProvider> authProvider);

    StorageProviderIdentifier providerID() const override { return StorageProviderIdentifier::box; }
    QString displayName() const override { return QStringLiteral("Box"); }
    StorageProviderCapabilities capabilities() const override;
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override;
    QCoro::Task<bool> isSignedIn() override;
    QCoro::Task<std::optional<QString>> userDisplayName() override;
    QCoro::Task<std::optional<QString>> userEmail() override;
    // The cached backup root; nothing when it is absent or "0".
    QCoro::Task<std::optional<QString>> rootFolderID() override;

    std::shared_ptr<ProviderErrorClassifier> errorClassifier() const override;
    std::shared_ptr<ProviderRetryPolicy> retryPolicy() const override;

    QCoro::Task<QString> uploadFile(QString filePath, QString parentID, std::shared_ptr<TokenProvider> tokenProvider,
        ProgressHandler progress, std::optional<QString> existingFileID, std::optional<QString> etag,
        std::optional<QString> name, CancellationToken cancellation = {}) override;
    QCoro::Task<QString> createFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // False only when Box answers 404 for the id as a file and as a folder (gone, or in the trash). Any other failure
    // is thrown: code 401 for an authentication failure, else code 400 "Box could not check …".
    QCoro::Task<bool> validate(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<QList<ProviderItem>> listChildren(
        std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // Tried as a file first, then as a folder with everything in it.
    QCoro::Task<void> deleteItem(QString remoteID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // Follows Box's redirect to the download link without the token, writes to a private temporary file and
    // decrypts from there. The progress handler receives 0, then the byte count once the file is written.
    QCoro::Task<void> downloadFile(QString fileID, QString destinationPath, std::optional<QString> revisionID,
        std::shared_ptr<TokenProvider> tokenProvider, ProgressHandler progress) override;
    QCoro::Task<std::optional<QString>> findFolder(
        QString name, std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<std::optional<QString>> findChild(
        QString name, QString parentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<FileMetadata> metadata(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // A folder of the same name under the target, filled child by child; a file Box refuses to copy is skipped.
    QCoro::Task<QString> copyFolder(
        QString sourceFolderID, QString targetParentID, std::shared_ptr<TokenProvider> tokenProvider) override;
    QCoro::Task<bool> isInAppDataFolder(QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;

    // The file's revisions, the current one first (with an empty id, which downloads the present content).
    QCoro::Task<QList<FileRevision>> listRevisions(
        QString fileID, std::shared_ptr<TokenProvider> tokenProvider) override;
    // The folder's entries, page after page of 1000 by Box's markers, so that folders of any size list whole. A 404
    // on the cached backup root forgets it and, when no parent was given, lists Box's root instead.
    QCoro::Task<QList<ProviderItem>> listFolderItems(
        std::optional<QString> parentID, std::shared_ptr<TokenProvider> tokenProvider, bool isRetry);

    // The given id when present and not empty, else the cached backup root, else "0".
    QCoro::Task<QString> resolveParentID(std::optional<QString> parentID);
    // True when the failure stands for a 401 answer and the token was refreshed, or the backend refused and the
    // account was signed out. A backend that cannot be reached changes nothing and answers false.
    QCoro::Task<bool> handleAuthError(std::exception_ptr failure);

    // The configuration of one upload from the Box upload settings.
    static BoxResumableUploader::UploadConfig uploadConfig();
    // Whether a failure stands for an HTTP 401 answer.
    static bool isUnauthorizedAnswer(const std::exception_ptr& failure);

private:
    // The file object Box answers for an id, failures mapped as for metadata().
    QCoro::Task<QJsonObject> fileObject(QString fileID, std::shared_ptr<TokenProvider> tokenProvider);
    // Copies one level; `made` holds every folder this copy has created, which the walk never enters.
    QCoro::Task<QString> copyTree(QString sourceFolderID, QString targetParentID,
        std::shared_ptr<TokenProvider> tokenProvider, std::shared_ptr<QSet<QString>> made);
    QCoro::Task<Error> commonFailure(std::exception_ptr failure, QString prefix);
    QCoro::Task<Error> uploadFailure(std::exception_ptr failure);
    QCoro::Task<void> authFailureStatus(QByteArray body, QString prefix);

    std::shared_ptr<BoxAuthProvider> m_authProvider;
};

} // namespace tarnwick
