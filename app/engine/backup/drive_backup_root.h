#pragma once

#include "core/storage/token_provider.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwick {

// The Google Drive backup root folder ("TarnwickBackup" in Drive's application data folder), as the engine reaches
// it: the Google Drive upload manager finds or creates it and remembers its id, and the provider installs that
// lookup here when it is registered.
class DriveBackupRoot {
public:
    DriveBackupRoot() = delete;

    using Resolver = std::function<QCoro::Task<QString>(std::shared_ptr<TokenProvider> tokenProvider)>;

    // Replaces the lookup; an empty one removes it.
    static void install(Resolver resolver);
    // The root folder's id. Without an installed lookup it fails with a "Tarnwick" error of code 501.
    static QCoro::Task<QString> ensure(std::shared_ptr<TokenProvider> tokenProvider);
};

} // namespace tarnwick
