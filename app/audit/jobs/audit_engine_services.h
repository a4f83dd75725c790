#pragma once

#include "app/mapping/file_mapping.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {

class RestoreDriver;

// What the audit engine needs from the layers above it and from the application shell. The composition root
// installs the real answers at start-up; tests install their own. Every member has a working default.
struct AuditEngineServices {
    // The restore driver over the active provider's storage driver. Default: a DefaultRestoreDriver over the
    // registry's driver of the active provider (throws when the registry has none).
    std::function<QCoro::Task<std::shared_ptr<RestoreDriver>>()> activeRestoreDriver;
    // Starts restoring the previous Google sign-in; not awaited. Default: nothing.
    std::function<void()> restorePreviousSignIn;
    // Prepares the active provider's tokens before cloud work. Default: nothing.
    std::function<QCoro::Task<void>()> prepareTokens;
    // Checks whether the active provider's account is signed in. Default: not connected.
    std::function<QCoro::Task<bool>()> checkConnection;
    // Whether the first window is ready. Default: true.
    std::function<bool()> isInitialShellReady;
    // Whether the shell accepted the helper's audit launch handshake. Default: false.
    std::function<bool()> launchedByAuditHandshake;
    // Ends the process after a headless audit. Default: flushes the log and quits the application's event loop.
    std::function<void(int exitCode)> exitProcess;
    // The active vault's mapping row of a remote file. Default: the shared mapping store.
    std::function<QCoro::Task<std::optional<FileMapping>>(QString remoteFileID)> mappingForRemoteFileID;

    static AuditEngineServices current();
    // Members left empty keep their defaults.
    static void install(AuditEngineServices services);
    // Back to the defaults.
    static void reset();
};

} // namespace tarnwick
