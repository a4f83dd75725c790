#pragma once

#include "app/engine/interfaces/auth_provider.h"
#include "app/services/keychain/keyring_writes_under_way.h"
#include "core/storage/storage_provider_identifier.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick {

// The sign-in providers, one per cloud provider, and the sign-in state of the active one for the screens. The
// application registers Google Drive (with its sign-in service), Dropbox and Box at launch; the driver registry
// builds drivers from what is registered here.
//
// Lives on the main thread: the published properties are written there only. The provider map has its own lock,
// held for one lookup, copy or registration and never across an await.
class AuthManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn WRITE setIsSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(QString userEmail READ userEmailText NOTIFY userEmailChanged)
    Q_PROPERTY(QString userDisplayName READ userDisplayNameText NOTIFY userDisplayNameChanged)

public:
    // Posted when the active provider changes and when a sign-in drops a token the provider refused.
    static inline const QString storageProviderDidChange = QStringLiteral("storageProviderDidChange");

    // Observes "storageProviderDidChange" for its whole life.
    explicit AuthManager(QObject* parent = nullptr);

    // Created on first use on the main thread; never released.
    static AuthManager& shared();

    // Replaces any provider registered for `provider`. A Google Drive registration keeps `googleAuthService` when
    // one is given (an earlier one stays otherwise). Registering the active provider republishes the sign-in state.
    void registerProvider(std::shared_ptr<AuthProvider> authProvider, StorageProviderIdentifier provider,
        std::shared_ptr<QObject> googleAuthService = {});

    // Nothing when no provider was registered for it.
    std::shared_ptr<AuthProvider> authProvider(StorageProviderIdentifier provider) const;
    // The Google sign-in service kept with the Google Drive registration.
    std::shared_ptr<QObject> googleAuthService() const;

    // Publishes the active provider's sign-in state: signed in, e-mail, display name, all three written, unless a
    // newer refresh has started meanwhile (its answer is the one that counts).
    QCoro::Task<void> refresh();
    // Starts a refresh on the main thread; safe to call from any thread.
    void scheduleRefresh();

    // Makes the active sign-in ready before a backup (TokenPreparingAuthProvider); failures are logged and swallowed.
    QCoro::Task<void> prepareTokensForBackup();
    // For the end of the program: writes every sign-in's tokens that the keyring refused to take earlier, and waits for
    // every keyring write of sign-in items queued or under way, within `bound` in all; what is left then is logged.
    void saveUnsavedTokensBeforeQuit(std::chrono::milliseconds bound = KeyringWritesUnderWay::quitBound);
    // Signs out of every registered provider; a failure is logged and the next one is signed out all the same.
    // Answers one "<provider>: <reason>" per failure.
    QCoro::Task<QStringList> signOutOfAllProviders();

    bool isSignedIn() const { return m_isSignedIn; }
    void setIsSignedIn(bool signedIn);
    const std::optional<QString>& userEmail() const { return m_userEmail; }
    void setUserEmail(std::optional<QString> email);
    const std::optional<QString>& userDisplayName() const { return m_userDisplayName; }
    void setUserDisplayName(std::optional<QString> name);

Q_SIGNALS:
    void isSignedInChanged();
    void userEmailChanged();
    void userDisplayNameChanged();

private:
    QString userEmailText() const { return m_userEmail.value_or(QString()); }
    QString userDisplayNameText() const { return m_userDisplayName.value_or(QString()); }
    std::map<int, std::shared_ptr<AuthProvider>> providersCopy() const;

    bool m_isSignedIn = false;
    std::optional<QString> m_userEmail;
    std::optional<QString> m_userDisplayName;

    mutable std::mutex m_lock;
    std::map<int, std::shared_ptr<AuthProvider>> m_authProviders; // keyed by the identifier's value
    std::shared_ptr<QObject> m_googleAuthService;

    // Counts refreshes started on the main thread; only the newest one publishes.
    quint64 m_refreshGeneration = 0;
};

} // namespace tarnwick
