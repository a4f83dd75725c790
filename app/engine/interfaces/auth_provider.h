#pragma once

#include "core/storage/token_provider.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick {

// One provider's sign-in. The registries keep and hand out the same object; the three implementations are distinct
// concrete types, and the driver registry tells them apart by type (dynamic_cast).
class AuthProvider {
public:
    // The platform's "user cancelled" error code: a sign-in that fails with it, whatever its domain, was declined by
    // the user or given up (cancelSignIn()), not refused.
    static constexpr int userCancelledErrorCode = 3072;

    virtual ~AuthProvider() = default;

    // A signed-in account (or an access token) is held.
    virtual QCoro::Task<bool> isSignedIn() = 0;
    virtual QCoro::Task<std::optional<QString>> userDisplayName() = 0;
    virtual QCoro::Task<std::optional<QString>> userEmail() = 0;
    // The interactive sign-in. It waits for the user as long as it takes: the browser's answer ends it, or
    // cancelSignIn().
    virtual QCoro::Task<void> signIn() = 0;
    // Gives up the interactive sign-in at whatever step it is, from before its browser opens to the save of its
    // tokens: signIn() fails at once with userCancelledErrorCode, and whatever the sign-in would still do (open the
    // browser, trade a code, keep tokens, sign in) is dropped; a save under way puts back what the keyring held before
    // it, before any other keyring call of the provider runs. False when it comes too late: the sign-in has kept its
    // tokens, and signIn() returns signed in.
    virtual bool cancelSignIn() { return true; }
    // Forgets tokens, account fields and stored credentials.
    virtual QCoro::Task<void> signOut() = 0;
    // A token source over this sign-in; nullptr when signed out.
    virtual QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() = 0;
    // The current token text; nothing when there is none.
    virtual QCoro::Task<std::optional<QString>> accessToken() = 0;
    // "google_drive_…", "dropbox_…" or "box_…"; nothing while the account id is unknown.
    virtual QCoro::Task<std::optional<QString>> vaultUID() = 0;
    // Why the sign-in kept in the keyring could not be read at the last restore, in a few words ("the keyring is
    // locked"); nothing when it was read or none is kept. Such a sign-in is not over: its items stay, and a restore
    // with the keyring open brings it back.
    virtual std::optional<QString> keyringReadFailure() const { return std::nullopt; }
    // Queues the write of the tokens the keyring refused to take earlier (it was locked), behind the keyring calls
    // under way, as a write the end of the program waits for (KeyringWritesUnderWay). Answers at once.
    virtual void saveUnsavedTokensBeforeQuit() { }
};

} // namespace tarnwick
