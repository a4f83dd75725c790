#include "app/provider_sign_in_integration.h"

#include "app/engine/registry/auth_manager.h"
#include "app/engine/registry/storage_connection_state.h"
#include "app/providers/box/box_auth_provider.h"
#include "app/providers/box/box_oauth_coordinator.h"
#include "app/providers/box/box_registration.h"
#include "app/providers/dropbox/dropbox_auth_provider.h"
#include "app/providers/dropbox/dropbox_oauth_coordinator.h"
#include "app/providers/dropbox/dropbox_registration.h"
#include "app/providers/google_drive/drive_upload_manager.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/providers/google_drive/google_drive_registration.h"
#include "app/providers/google_drive/google_sign_in_token_provider.h"
#include "app/services/app_exception_barrier.h"

namespace tarnwick {

ProviderSignInIntegration::ProviderSignInIntegration(QObject* parent)
    : SignInIntegration(parent)
{
    StorageConnectionState& connection = StorageConnectionState::shared();
    connect(&connection, &StorageConnectionState::isConnectedChanged, this, &SignInIntegration::connectionStateChanged);
    connect(&connection, &StorageConnectionState::hasCheckedConnectionChanged, this,
        &SignInIntegration::connectionStateChanged);
}

ProviderSignInIntegration::~ProviderSignInIntegration() = default;

void ProviderSignInIntegration::registerAuthProviders()
{
    m_google = registerGoogleDriveProvider();
    m_dropbox = registerDropboxProvider();
    const std::shared_ptr<BoxAuthProvider> box = registerBoxProvider();
    // The registry publishes the active provider's account; a Box sign-in, refresh or sign-out changes it.
    connect(box.get(), &BoxAuthProvider::stateChanged, this, [] { AuthManager::shared().scheduleRefresh(); });
    connect(m_google.get(), &GoogleAuthService::signedInUserChanged, this, &SignInIntegration::signInStateChanged);
    connect(m_google.get(), &GoogleAuthService::isRestoringChanged, this, &SignInIntegration::signInStateChanged);
    // A sign-in or sign-out changes what the active driver answers.
    connect(m_google.get(), &GoogleAuthService::signedInUserChanged, this, [] {
        auto checking = StorageConnectionState::shared().checkConnection();
        Q_UNUSED(checking);
    });
    // The Dropbox session arrives after launch (restored or signed in) and may go; the published state follows it.
    connect(m_dropbox.get(), &DropboxAuthProvider::sessionChanged, this, [this] {
        AuthManager::shared().scheduleRefresh();
        auto checking = StorageConnectionState::shared().checkConnection();
        Q_UNUSED(checking);
        Q_EMIT signInStateChanged();
    });
}

QList<SignInIntegration::UrlHandler> ProviderSignInIntegration::urlHandlers()
{
    // Google's answer comes back to its own loopback listener; Dropbox's and Box's are offered in that order.
    return { { QStringLiteral("Dropbox OAuth"), &DropboxOAuthCoordinator::handleRedirect },
        { QStringLiteral("Box OAuth"), [](const QUrl& url) { return BoxOAuthCoordinator::handleRedirect(url); } } };
}

void ProviderSignInIntegration::restorePreviousGoogleSignIn()
{
    if (m_google)
        m_google->restorePreviousSignIn();
}

QCoro::Task<void> ProviderSignInIntegration::checkStorageConnection()
{
    auto checking = StorageConnectionState::shared().checkConnection();
    co_await std::move(checking);
}

QCoro::Task<QStringList> ProviderSignInIntegration::signOutOfAllProviders()
{
    auto signingOut = AuthManager::shared().signOutOfAllProviders();
    const QStringList failures = co_await std::move(signingOut);
    co_return failures;
}

void ProviderSignInIntegration::ensureDriveUploadManager()
{
    DriveUploadManager::shared();
}

void ProviderSignInIntegration::resumeReconciledDriveUploads()
{
    if (!m_google)
        return;
    AppExceptionBarrier::detach(DriveUploadManager::shared().resumeReconciledUploadsAsync(
                                    std::make_shared<GoogleSignInTokenProvider>(m_google)),
        QStringLiteral("[AppDelegate]"), QStringLiteral("Resuming reconciled uploads"));
}

bool ProviderSignInIntegration::hasSignedInGoogleUser() const
{
    return m_google && m_google->isSignedIn();
}

bool ProviderSignInIntegration::isRestoringGoogleSignIn() const
{
    return m_google && m_google->isRestoring();
}

bool ProviderSignInIntegration::isStorageConnected() const
{
    return StorageConnectionState::shared().isConnected();
}

bool ProviderSignInIntegration::hasCheckedStorageConnection() const
{
    return StorageConnectionState::shared().hasCheckedConnection();
}

} // namespace tarnwick
