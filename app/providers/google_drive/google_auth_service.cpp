#include "app/providers/google_drive/google_auth_service.h"

#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/providers/google_drive/drive_scope_manager.h"
#include "app/providers/google_drive/google_sign_in_client.h"
#include "app/services/app_logger.h"
#include "app/services/app_properties.h"
#include "app/services/keychain/keychain_store.h"
#include "app/services/run_environment.h"
#include "core/clock.h"
#include "core/platform/notification_center.h"

#include <QCoroFuture>
#include <QMetaObject>
#include <QPointer>

namespace tarnwick {

namespace {

void logError(const QString& message)
{
    AppLogger::log(message, LogLevel::Error);
}

QString userInfoText(const Error& error)
{
    QStringList entries;
    for (auto it = error.userInfo().begin(); it != error.userInfo().end(); ++it)
        entries.append(it.key() + QStringLiteral(": ") + it.value().toString());
    entries.append(QStringLiteral("description: ") + error.description());
    return u'{' + entries.join(QStringLiteral(", ")) + u'}';
}

} // namespace

GoogleAuthService::GoogleAuthService(std::shared_ptr<GoogleSignInClient> client, QObject* parent)
    : QObject(parent)
    , m_client(client ? std::move(client) : std::make_shared<GoogleSignInClient>())
{
    if (isRunningForPreviews())
        return;
    const std::optional<QString> clientID
        = AppProperties::string(QString::fromLatin1(AppProperties::googleClientIDKey));
    if (!clientID || clientID->isEmpty())
        return;
    GoogleSignInClient::Configuration configuration { *clientID,
        AppProperties::string(QString::fromLatin1(AppProperties::googleClientSecretKey)) };
    m_client->setConfiguration(configuration);
}

GoogleAuthService::~GoogleAuthService() = default;

void GoogleAuthService::setSignedInUser(std::optional<GoogleUser> user)
{
    if (user)
        m_keyringReadFailure.reset();
    m_signedInUser = std::move(user);
    Q_EMIT signedInUserChanged();
}

void GoogleAuthService::setIsRestoring(bool restoring)
{
    m_isRestoring = restoring;
    Q_EMIT isRestoringChanged();
}

std::optional<QString> GoogleAuthService::userName() const
{
    if (!m_signedInUser || !m_signedInUser->profile)
        return std::nullopt;
    return m_signedInUser->profile->name;
}

std::optional<QString> GoogleAuthService::userEmail() const
{
    if (!m_signedInUser || !m_signedInUser->profile)
        return std::nullopt;
    return m_signedInUser->profile->email;
}

std::optional<QString> GoogleAuthService::userID() const
{
    if (!m_signedInUser || m_signedInUser->userID.isEmpty())
        return std::nullopt;
    return m_signedInUser->userID;
}

std::optional<QString> GoogleAuthService::idTokenString() const
{
    if (!m_signedInUser)
        return std::nullopt;
    return m_signedInUser->idToken;
}

QSet<QString> GoogleAuthService::grantedScopes() const
{
    if (!m_signedInUser)
        return {};
    return QSet<QString>(m_signedInUser->grantedScopes.begin(), m_signedInUser->grantedScopes.end());
}

void GoogleAuthService::clearSignedInUserLater()
{
    QMetaObject::invokeMethod(
        this, [this] { setSignedInUser(std::nullopt); }, Qt::QueuedConnection);
}

std::optional<QStringList> GoogleAuthService::interactiveSignInScopes() const
{
    if (!m_client->canPresentSignIn()) {
        logError(QStringLiteral("Error: Could not find a window to present the sign-in flow."));
        return std::nullopt;
    }
    QStringList scopes = DriveScopeManager::shared().baseScopes();
    for (const QString& scope : DriveScopeManager::shared().requestedScopes()) {
        if (!scopes.contains(scope))
            scopes.append(scope);
    }
    return scopes;
}

void GoogleAuthService::signIn()
{
    const std::optional<QStringList> scopes = interactiveSignInScopes();
    if (!scopes)
        return;
    auto running = runInteractiveSignIn(*scopes);
    Q_UNUSED(running);
}

QCoro::Task<void> GoogleAuthService::signInAwaitingAnswer()
{
    const std::optional<QStringList> scopes = interactiveSignInScopes();
    if (!scopes)
        co_return;
    auto running = runInteractiveSignIn(*scopes);
    const InteractiveSignInEnd end = co_await std::move(running);
    if (end.failure)
        std::rethrow_exception(end.failure);
}

QCoro::Task<GoogleAuthService::InteractiveSignInEnd> GoogleAuthService::runInteractiveSignIn(QStringList scopes)
{
    QPointer<GoogleAuthService> self(this);
    std::shared_ptr<GoogleSignInClient> client = m_client;
    std::optional<GoogleUser> user;
    std::exception_ptr failure;
    try {
        auto signingIn = client->signIn(scopes);
        user = co_await std::move(signingIn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        self->handleSignInResult(std::move(user), failure);
    co_return InteractiveSignInEnd { failure };
}

void GoogleAuthService::handleSignInResult(std::optional<GoogleUser> user, std::exception_ptr error)
{
    if (error) {
        logError(QStringLiteral("Sign-in error: ") + describeException(error));
        try {
            std::rethrow_exception(error);
        } catch (const Error& described) {
            logError(QStringLiteral("Error domain: ") + described.domain() + QStringLiteral(" code: ")
                + QString::number(described.code()) + QStringLiteral(" userInfo: ") + userInfoText(described));
        } catch (...) {
            logError(QStringLiteral("Error domain: (none) code: 0 userInfo: {}"));
        }
        clearSignedInUserLater();
        return;
    }
    if (!user) {
        logError(QStringLiteral("Sign-in result was nil."));
        clearSignedInUserLater();
        return;
    }
    const QSet<QString> granted(user->grantedScopes.begin(), user->grantedScopes.end());
    try {
        DriveScopeManager::shared().validateGrantedScopes(granted);
    } catch (const DriveScopeError& rejection) {
        logError(QStringLiteral("Gatekeeper: Sign-in rejected due to missing scopes: ") + rejection.description());
        m_client->signOut();
        clearSignedInUserLater();
        NotificationCenter::defaultCenter().post(authRejectedMissingPermissions,
            { { QStringLiteral("error"), rejection.description() },
                { QStringLiteral("missing"), rejection.missing() } });
        return;
    }
    auto accepting = acceptSignIn(std::move(*user));
    Q_UNUSED(accepting);
}

QCoro::Task<void> GoogleAuthService::acceptSignIn(GoogleUser user)
{
    setSignedInUser(user);
    const bool hasProfile = user.profile && user.profile->name;
    AppLogger::log(
        QStringLiteral("Successfully signed in as ") + (hasProfile ? *user.profile->name : QStringLiteral("user")),
        LogLevel::Info);
    auto activating = activateVaultOf(std::move(user));
    co_await std::move(activating);
}

QCoro::Task<void> GoogleAuthService::activateVaultOf(GoogleUser user)
{
    if (user.userID.isEmpty()) {
        AppLogger::log(QStringLiteral("[GoogleAuthService] No Google userID; vault remains unchanged"), LogLevel::Warn);
        co_return;
    }
    try {
        auto activating = VaultManager::activateGoogleVault(user.userID);
        co_await std::move(activating);
    } catch (...) {
        logError(QStringLiteral("[GoogleAuthService] Could not activate the vault of the signed-in account: ")
            + describeCurrentException());
    }
}

void GoogleAuthService::restorePreviousSignIn()
{
    if (isRunningForPreviews() || m_restoreInFlight)
        return;
    m_restoreInFlight = true;
    setIsRestoring(true);
    auto restoring = runRestore();
    Q_UNUSED(restoring);
}

QCoro::Task<void> GoogleAuthService::restoreAgainIfKeyringWasUnreadable()
{
    if (isRunningForPreviews() || m_restoreInFlight || m_signedInUser || !m_keyringReadFailure)
        co_return;
    m_restoreInFlight = true;
    setIsRestoring(true);
    auto restoring = runRestore();
    co_await std::move(restoring);
}

QCoro::Task<void> GoogleAuthService::runRestore()
{
    QPointer<GoogleAuthService> self(this);
    std::shared_ptr<GoogleSignInClient> client = m_client;
    std::optional<GoogleUser> user;
    std::exception_ptr failure;
    try {
        auto restoring = client->restorePreviousSignIn();
        user = co_await std::move(restoring);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    self->noteRestoreOutcome(failure);
    if (!user) {
        self->m_restoreInFlight = false;
        self->setIsRestoring(false);
        co_return;
    }
    self->setSignedInUser(*user);
    auto activating = self->activateVaultOf(*user);
    co_await std::move(activating);
    if (!self)
        co_return;
    self->m_restoreInFlight = false;
    self->setIsRestoring(false);
}

void GoogleAuthService::noteRestoreOutcome(const std::exception_ptr& failure)
{
    const std::optional<KeychainStoreError> unreadable = KeychainStoreError::behind(failure);
    if (unreadable) {
        // Not "nothing kept": the sign-in stays in the keyring for a restore that can read it.
        AppLogger::log(
            QStringLiteral("[GoogleAuthService] Could not read the saved Google sign-in: ") + unreadable->description(),
            LogLevel::Warn);
    }
    m_keyringReadFailure = unreadable ? std::optional(unreadable->reason()) : std::nullopt;
}

QCoro::Task<void> GoogleAuthService::refreshTokens()
{
    auto refreshing = joinOrRunSingleFlight(
        QPointer<GoogleAuthService>(this), &GoogleAuthService::m_refreshFlight, &GoogleAuthService::refreshBody);
    co_await std::move(refreshing);
}

QCoro::Task<void> GoogleAuthService::refreshBody()
{
    QPointer<GoogleAuthService> self(this);
    std::shared_ptr<GoogleSignInClient> client = m_client;
    if (!m_signedInUser) {
        setIsRestoring(true);
        std::optional<GoogleUser> restored;
        std::exception_ptr failure;
        try {
            auto restoring = client->restorePreviousSignIn();
            restored = co_await std::move(restoring);
        } catch (...) {
            failure = std::current_exception();
        }
        if (self) {
            self->setIsRestoring(false);
            self->noteRestoreOutcome(failure);
        }
        if (failure)
            std::rethrow_exception(failure);
        if (!restored)
            throw makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("No previous sign-in found"));
        if (self)
            self->setSignedInUser(std::move(restored));
        co_return;
    }
    const GoogleUser current = *m_signedInUser;
    auto refreshing = client->refreshTokens(current);
    GoogleUser refreshed = co_await std::move(refreshing);
    // Signed out (or switched accounts) meanwhile: the new tokens belong to nobody.
    if (self && self->m_signedInUser && self->m_signedInUser->userID == current.userID)
        self->setSignedInUser(std::move(refreshed));
}

QCoro::Task<std::optional<QString>> GoogleAuthService::tokenReplacing(QString refused)
{
    if (!m_signedInUser)
        co_return std::nullopt;
    // Copied first: a returned member would be moved out of the account.
    const QString held = m_signedInUser->accessToken;
    if (held != refused)
        co_return held;
    AppLogger::log(
        QStringLiteral("[GoogleAuthService] Google refused the access token (401); renewing it once"), LogLevel::Info);
    // Expired from now on: a caller arriving while the refresh has no answer asks for a refresh, never for it.
    m_signedInUser->accessTokenExpiry = Clock::shared().now().addSecs(-1);
    QPointer<GoogleAuthService> self(this);
    std::exception_ptr failure;
    try {
        auto refreshing = refreshTokens();
        co_await std::move(refreshing);
    } catch (const std::exception& error) {
        if (!GoogleSignInClient::isNoAnswer(error))
            co_return std::nullopt;
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    if (!self || !self->m_signedInUser)
        co_return std::nullopt;
    const QString renewed = self->m_signedInUser->accessToken;
    co_return renewed;
}

QCoro::Task<void> GoogleAuthService::requestAdditionalScopes(QStringList scopes)
{
    if (!m_client->canPresentSignIn()) {
        logError(QStringLiteral("Error: Could not find a window to present scope consent."));
        throw makeTarnwickError(TarnwickErrorCode::unauthorized, QStringLiteral("No window to present consent"));
    }
    QPointer<GoogleAuthService> self(this);
    std::shared_ptr<GoogleSignInClient> client = m_client;
    auto consenting = client->signIn(scopes, true);
    GoogleUser user = co_await std::move(consenting);
    if (self)
        self->setSignedInUser(std::move(user));
}

void GoogleAuthService::signOut()
{
    m_keyringReadFailure.reset();
    m_client->signOut();
    setSignedInUser(std::nullopt);
}

} // namespace tarnwick
