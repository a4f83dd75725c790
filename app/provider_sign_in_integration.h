#pragma once

#include "app/shell/sign_in_integration.h"

#include <memory>

namespace tarnwick {

class DropboxAuthProvider;
class GoogleAuthService;

// The cloud sign-ins as the shell uses them: registers Google Drive (with its sign-in service), Dropbox and Box with
// the sign-in registry, restores the Google sign-in, reports the sign-in and connection states, and starts the
// Google Drive upload manager and its resumption of interrupted uploads.
class ProviderSignInIntegration final : public SignInIntegration {
    Q_OBJECT
public:
    explicit ProviderSignInIntegration(QObject* parent = nullptr);
    ~ProviderSignInIntegration() override;

    void registerAuthProviders() override;
    void restorePreviousGoogleSignIn() override;
    QCoro::Task<void> checkStorageConnection() override;
    // Dropbox's and Box's redirects; Google's answer comes back to its own loopback listener.
    QList<UrlHandler> urlHandlers() override;
    QCoro::Task<QStringList> signOutOfAllProviders() override;
    void ensureDriveUploadManager() override;
    void resumeReconciledDriveUploads() override;

    bool hasSignedInGoogleUser() const override;
    bool isRestoringGoogleSignIn() const override;
    bool isStorageConnected() const override;
    bool hasCheckedStorageConnection() const override;

private:
    std::shared_ptr<GoogleAuthService> m_google;
    std::shared_ptr<DropboxAuthProvider> m_dropbox;
};

} // namespace tarnwick
