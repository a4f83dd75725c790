#include "app/engine/registry/auth_manager.h"

#include "app/engine/interfaces/token_preparing_auth_provider.h"
#include "app/engine/vaults/vault_manager.h"
#include "app/services/app_logger.h"
#include "core/error.h"
#include "core/platform/notification_center.h"
#include "core/storage/token_refresh_helper.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace tarnwick {

AuthManager::AuthManager(QObject* parent)
    : QObject(parent)
{
    NotificationCenter::defaultCenter().observe(
        storageProviderDidChange, this, [this](const QVariantMap&) { scheduleRefresh(); });
}

AuthManager& AuthManager::shared()
{
    static AuthManager* manager = [] {
        auto* created = new AuthManager();
        if (QCoreApplication::instance())
            created->moveToThread(QCoreApplication::instance()->thread());
        return created;
    }();
    return *manager;
}

void AuthManager::registerProvider(std::shared_ptr<AuthProvider> authProvider, StorageProviderIdentifier provider,
    std::shared_ptr<QObject> googleAuthService)
{
    {
        const std::lock_guard guard(m_lock);
        m_authProviders[provider.value()] = std::move(authProvider);
        if (provider == StorageProviderIdentifier::googleDrive && googleAuthService)
            m_googleAuthService = std::move(googleAuthService);
    }
    if (provider == VaultManager::activeProvider())
        scheduleRefresh();
}

std::shared_ptr<AuthProvider> AuthManager::authProvider(StorageProviderIdentifier provider) const
{
    const std::lock_guard guard(m_lock);
    const auto found = m_authProviders.find(provider.value());
    return found == m_authProviders.end() ? nullptr : found->second;
}

std::shared_ptr<QObject> AuthManager::googleAuthService() const
{
    const std::lock_guard guard(m_lock);
    return m_googleAuthService;
}

std::map<int, std::shared_ptr<AuthProvider>> AuthManager::providersCopy() const
{
    const std::lock_guard guard(m_lock);
    return m_authProviders;
}

QCoro::Task<void> AuthManager::refresh()
{
    QPointer<AuthManager> self(this);
    const quint64 generation = ++m_refreshGeneration;
    const std::shared_ptr<AuthProvider> provider = authProvider(VaultManager::activeProvider());
    bool signedIn = false;
    std::optional<QString> email;
    std::optional<QString> name;
    if (provider) {
        signedIn = co_await provider->isSignedIn();
        email = co_await provider->userEmail();
        name = co_await provider->userDisplayName();
    }
    // A refresh started after this one knows better.
    if (!self || self->m_refreshGeneration != generation)
        co_return;
    self->setIsSignedIn(signedIn);
    self->setUserEmail(std::move(email));
    self->setUserDisplayName(std::move(name));
}

void AuthManager::scheduleRefresh()
{
    // Queued to this object's (the main) thread, so refreshes start there in the order they were asked for.
    QMetaObject::invokeMethod(
        this,
        [this] {
            auto task = refresh();
            Q_UNUSED(task);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> AuthManager::prepareTokensForBackup()
{
    const StorageProviderIdentifier active = VaultManager::activeProvider();
    const std::shared_ptr<AuthProvider> provider = authProvider(active);
    auto* preparing = dynamic_cast<TokenPreparingAuthProvider*>(provider.get());
    if (!preparing)
        co_return;
    try {
        co_await preparing->refreshTokenIfNeeded();
    } catch (...) {
        AppLogger::log(QStringLiteral("[AuthManager] ") + active.displayName()
                + QStringLiteral(" token prep before backup failed: ") + describeCurrentException(),
            LogLevel::Info);
    }
}

void AuthManager::saveUnsavedTokensBeforeQuit(std::chrono::milliseconds bound)
{
    for (const auto& [identifier, provider] : providersCopy()) {
        if (provider)
            provider->saveUnsavedTokensBeforeQuit();
    }
    // A renewal saved by none of these would cost the sign-in at the next launch; an unlock prompt left open must not
    // hold the quit for ever either.
    KeyringWritesUnderWay::shared().waitBeforeQuit(bound);
}

QCoro::Task<QStringList> AuthManager::signOutOfAllProviders()
{
    const std::map<int, std::shared_ptr<AuthProvider>> providers = providersCopy();
    QStringList failures;
    for (auto entry = providers.begin(); entry != providers.end(); ++entry) {
        const std::shared_ptr<AuthProvider> provider = entry->second;
        if (!provider)
            continue;
        try {
            auto signingOut = provider->signOut();
            co_await std::move(signingOut);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            AppLogger::log(QStringLiteral("[AuthManager] Failed to sign out from provider: ")
                    + TokenRefreshHelper::fullDescription(failure),
                LogLevel::Warn);
            const auto identifier = static_cast<StorageProviderIdentifier::Value>(entry->first);
            failures.append(StorageProviderIdentifier(identifier).displayName() + QStringLiteral(": ")
                + describeException(failure));
        }
    }
    co_return failures;
}

void AuthManager::setIsSignedIn(bool signedIn)
{
    m_isSignedIn = signedIn;
    Q_EMIT isSignedInChanged();
}

void AuthManager::setUserEmail(std::optional<QString> email)
{
    m_userEmail = std::move(email);
    Q_EMIT userEmailChanged();
}

void AuthManager::setUserDisplayName(std::optional<QString> name)
{
    m_userDisplayName = std::move(name);
    Q_EMIT userDisplayNameChanged();
}

} // namespace tarnwick
