#pragma once

#include "app/engine/interfaces/provider_error_classifier.h"
#include "app/engine/interfaces/provider_retry_policy.h"
#include "app/engine/interfaces/storage_driver.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tarnwick {

// The remote folder of one backed-up folder directly under the backup root, decided by one rule for every provider,
// in the window and in the scheduled run alike: the folder its own mapping row records while that folder still
// exists; otherwise a folder named after the local folder, unless another backed-up folder of the vault already
// records that one, in which case the name gets " (2)", " (3)"… appended. Two local folders with the same name
// therefore never share (and overwrite) one remote folder, while a folder whose rows were lost finds its own again.
class RemoteBackupFolder {
public:
    // The provider's side of the rule; every folder it names lies directly under the backup root.
    struct Remote {
        // Whether the folder with this id still exists.
        std::function<QCoro::Task<bool>(QString folderID)> exists;
        // The folders the provider takes for this name, by its own name rule (ProviderNameRule): on Dropbox and Box
        // "photos" is "Photos".
        std::function<QCoro::Task<QStringList>(QString name)> foldersNamed;
        // Creates a folder of this name; answers its id.
        std::function<QCoro::Task<QString>(QString name)> create;
        // The provider's reading of failures and its retry policy, the ones its uploads go by: a transient failure
        // of any of the three operations runs the remote part of the rule again. Without them it runs once.
        std::shared_ptr<ProviderErrorClassifier> classifier;
        std::shared_ptr<ProviderRetryPolicy> retryPolicy;
    };

    struct Resolved {
        QString folderID;
        bool created = false;
    };

    RemoteBackupFolder() = delete;

    // The rule. When the folder its row recorded is gone and another takes its place, every row recorded under the
    // local folder is stale and removed before this returns, so the run sends the whole folder again. Writes no
    // folder row; remote failures are thrown.
    static QCoro::Task<Resolved> resolve(Remote remote, QString folderPath, QString rootID, QString providerID);

    // The rule over a provider driver (Dropbox and Box), with the folder mapping row written before this returns.
    static QCoro::Task<QString> resolve(std::shared_ptr<StorageDriver> driver, QString folderPath, QString rootID,
        std::shared_ptr<TokenProvider> tokenProvider);

    // The name a folder gets when `name` is taken: " (2)" for the first repeat, and so on.
    static QString candidateName(const QString& name, int attempt);
};

} // namespace tarnwick
