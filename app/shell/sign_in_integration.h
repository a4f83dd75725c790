#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

namespace tarnwick {

// What the shell needs of the cloud sign-ins: registering the three providers, restoring the Google sign-in,
// checking the storage connection, offering redirect URLs, and the Google Drive upload manager. The providers'
// issue installs its implementation with AppDelegate::setSignInIntegration(); until then the shell runs with
// UnavailableSignInIntegration, which connects nothing and says so.
class SignInIntegration : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // One redirect handler; answers whether it took the URL.
    struct UrlHandler {
        QString name; // "Google Sign-In", "Dropbox OAuth", "Box OAuth"
        std::function<bool(const QUrl&)> handle;
    };

    virtual void registerAuthProviders() = 0;
    // Restores an earlier Google sign-in (returns before it completes) and checks the storage connection.
    virtual void restorePreviousGoogleSignIn() = 0;
    virtual QCoro::Task<void> checkStorageConnection() = 0;
    // Google, then Dropbox, then Box.
    virtual QList<UrlHandler> urlHandlers() = 0;
    // Signs out of every registered provider; one "<provider>: <reason>" per failure.
    virtual QCoro::Task<QStringList> signOutOfAllProviders() = 0;

    // The Google Drive upload manager exists (when Google Drive is active) and resumes reconciled uploads.
    virtual void ensureDriveUploadManager() = 0;
    virtual void resumeReconciledDriveUploads() = 0;

    // Published state the main window reacts to.
    virtual bool hasSignedInGoogleUser() const = 0;
    virtual bool isRestoringGoogleSignIn() const = 0;
    virtual bool isStorageConnected() const = 0;
    virtual bool hasCheckedStorageConnection() const = 0;

Q_SIGNALS:
    void signInStateChanged();
    void connectionStateChanged();
};

// The stand-in while no provider is built into the program: no account can be connected.
class UnavailableSignInIntegration final : public SignInIntegration {
    Q_OBJECT
public:
    using SignInIntegration::SignInIntegration;

    void registerAuthProviders() override;
    void restorePreviousGoogleSignIn() override { }
    QCoro::Task<void> checkStorageConnection() override;
    QList<UrlHandler> urlHandlers() override { return {}; }
    QCoro::Task<QStringList> signOutOfAllProviders() override;
    void ensureDriveUploadManager() override;
    void resumeReconciledDriveUploads() override;
    bool hasSignedInGoogleUser() const override { return false; }
    bool isRestoringGoogleSignIn() const override { return false; }
    bool isStorageConnected() const override { return false; }
    bool hasCheckedStorageConnection() const override { return m_checked; }

private:
    bool m_checked = false;
};

} // namespace tarnwick
