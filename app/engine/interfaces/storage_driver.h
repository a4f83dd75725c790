#pragma once

#include "app/engine/interfaces/file_revision.h"
#include "app/engine/interfaces/provider_error_classifier.h"
#include "app/engine/interfaces/provider_retry_policy.h"
#include "core/storage/storage_provider.h"
#include "core/storage/storage_provider_capabilities.h"
#include "core/storage/storage_provider_identifier.h"
#include "core/storage/token_provider.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick {

// One provider's driver: fixed facts about the provider, its sign-in state, and the provider-neutral storage
// operations, which the driver implements itself. The registry builds one per provider and hands out that object.
class StorageDriver : public StorageProvider {
public:
    virtual StorageProviderIdentifier providerID() const = 0;
    // "Google Drive", "Dropbox" or "Box".
    virtual QString displayName() const = 0;
    virtual StorageProviderCapabilities capabilities() const = 0;
    // The driver itself, seen as the storage interface.
    StorageProvider& storageProvider() { return *this; }
    // The token source of the driver's sign-in; nullptr when signed out.
    virtual QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() = 0;
    virtual QCoro::Task<bool> isSignedIn() = 0;
    virtual QCoro::Task<std::optional<QString>> userDisplayName() = 0;
    virtual QCoro::Task<std::optional<QString>> userEmail() = 0;
    // A provider-specific backup root folder id that replaces the search by name; most providers have none.
    virtual QCoro::Task<std::optional<QString>> rootFolderID() { co_return std::nullopt; }
    // How the provider's failures are read and retried: the policies its uploads go by, which the backup's folder
    // requests follow too. None: a failed folder request is not tried again.
    virtual std::shared_ptr<ProviderErrorClassifier> errorClassifier() const { return nullptr; }
    virtual std::shared_ptr<ProviderRetryPolicy> retryPolicy() const { return nullptr; }
    // The stored versions of a file, in the provider's order, for drivers whose capabilities support revisions.
    // Without a listing of its own, a driver answers the file itself as its one revision.
    virtual QCoro::Task<QList<FileRevision>> listRevisions(
        QString fileID, std::shared_ptr<TokenProvider> /*tokenProvider*/)
    {
        co_return QList<FileRevision> { FileRevision { fileID, std::nullopt, std::nullopt, std::nullopt } };
    }
};

} // namespace tarnwick
