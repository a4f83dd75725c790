#pragma once

#include "app/engine/interfaces/auth_provider.h"
#include "app/engine/interfaces/token_preparing_auth_provider.h"
#include "app/engine/registry/storage_driver_manager.h"
#include "core/error.h"

#include <QString>

namespace tarnwick {

// The sign-in of a provider this version of Tarnwick cannot use yet: never signed in, a sign-in that reports the
// provider as unavailable instead of pretending to succeed, nothing to sign out of and no token to prepare.
class UnavailableAuthProvider : public AuthProvider, public TokenPreparingAuthProvider {
public:
    explicit UnavailableAuthProvider(StorageProviderIdentifier provider);

    QCoro::Task<bool> isSignedIn() override;
    QCoro::Task<std::optional<QString>> userDisplayName() override;
    QCoro::Task<std::optional<QString>> userEmail() override;
    // Fails with code 501 "<provider> is not available in this version of Tarnwick."
    QCoro::Task<void> signIn() override;
    QCoro::Task<void> signOut() override;
    QCoro::Task<std::shared_ptr<TokenProvider>> tokenProvider() override;
    QCoro::Task<std::optional<QString>> accessToken() override;
    QCoro::Task<std::optional<QString>> vaultUID() override;
    // There is no token: fails with code 401 "<provider> is not signed in".
    QCoro::Task<void> refreshTokenIfNeeded() override;

    // The code 501 error naming the provider.
    static Error unavailableError(StorageProviderIdentifier provider);

    // A driver factory that checks the registered sign-in is a `SignIn` ("Invalid auth provider type for …",
    // code 400, otherwise) and then reports the provider as unavailable.
    template <typename SignIn> static StorageDriverManager::Factory driverFactory(StorageProviderIdentifier provider)
    {
        return [provider](const std::shared_ptr<AuthProvider>& authProvider,
                   const std::shared_ptr<QObject>&) -> std::shared_ptr<StorageDriver> {
            if (!std::dynamic_pointer_cast<SignIn>(authProvider))
                throw invalidTypeError(provider);
            throw unavailableError(provider);
        };
    }

private:
    static Error invalidTypeError(StorageProviderIdentifier provider);

    StorageProviderIdentifier m_provider;
};

} // namespace tarnwick
