// The settings that take effect at once: advanced overrides behind the owner's confirmation, the tray icon in both
// processes, the theme, the account e-mail, the Drive permission for exports, and the log files.

#include "app/engine/registry/storage_connection_state.h"
#include "app/providers/google_drive/drive_scope_manager.h"
#include "app/providers/google_drive/google_auth_service.h"
#include "app/services/app_logger.h"
#include "app/services/auth/device_authenticator.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/theme/theme_manager.h"
#include "app/settings/settings_view_model.h"
#include "core/error.h"
#include "core/platform/shared_defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

namespace tarnwick {

namespace {

// Coroutine handlers here copy m_services and hold a QPointer to the model before awaiting, and
// after each await touch members only while that pointer is still set; their public entry points
// hand them to detach with a label. God Mode is saved only after the authenticator approves. The
// log-file action tries a chain of locations. screenShown refreshes the auth service, the e-mail
// and the connection on each appearance. Its sign-in observer is registered on the first
// appearance only.
const QString godModeKey = QStringLiteral("debug.godMode");

} // namespace

// Only turning God Mode on asks the authenticator. Turning it off starts with granted true (it is
// !enabled), so it is stored as false at once.
QCoro::Task<void> SettingsViewModel::setGodModeEnabled(bool enabled)
{
    QPointer<SettingsViewModel> self(this);
    // A copy, so the services can still be reached if the model is destroyed during the await.
    SettingsServices services = m_services;
    bool granted = !enabled;
    if (enabled) {
        auto asking = services.authenticator().authenticate(QStringLiteral("enable God Mode (Advanced Overrides)"));
        granted = co_await std::move(asking);
    }
    // A QPointer clears itself when its QObject is destroyed, so this stops a write into a deleted
    // model.
    if (!self)
        co_return;
    if (granted) {
        self->m_godModeEnabled = enabled;
        services.defaults().setValue(godModeKey, enabled);
    }
    // Also when refused: the switch, which moved already, goes back.
    Q_EMIT self->flagsChanged();
}

void SettingsViewModel::requestGodMode(bool enabled)
{
    detach(setGodModeEnabled(enabled), QStringLiteral("changing God Mode"));
}

// Synchronizing before the post means the value is already stored when listeners are told it
// changed.
void SettingsViewModel::setStatusBarIconEnabled(bool enabled)
{
    m_statusBarIconEnabled = enabled;
    m_services.defaults().setValue(QStringLiteral("settings.menuBarIconEnabled"), enabled);
    m_services.defaults().synchronize();
    m_services.postMenuBarIconChanged();
    Q_EMIT flagsChanged();
}

void SettingsViewModel::selectTheme(const QString& theme)
{
    // An unrecognised raw value changes nothing and emits no signal.
    const std::optional<AppTheme> chosen = appThemeFromRawValue(theme);
    if (!chosen)
        return;
    ThemeManager& themes = m_services.themes();
    themes.setTheme(*chosen);
    // The model reads the theme back from the manager rather than keeping *chosen, so it shows
    // whatever the manager ended up holding.
    m_selectedTheme = themes.currentTheme();
    Q_EMIT flagsChanged();
}

QCoro::Task<void> SettingsViewModel::loadAccountEmail()
{
    QPointer<SettingsViewModel> self(this);
    std::optional<QString> email;
    // Any exception while fetching counts as no e-mail, so m_loadedAccountEmail becomes empty
    // instead of keeping an older address.
    try {
        auto asking = m_services.activeDriverEmail();
        email = co_await std::move(asking);
    } catch (...) {
        email.reset();
    }
    if (!self)
        co_return;
    self->m_loadedAccountEmail = email;
    Q_EMIT self->connectionChanged();
}

// If driveFileScope is already granted, this only reports that and asks for nothing. A failed
// request is caught as an exception_ptr, then described, logged and shown after the try block.
QCoro::Task<void> SettingsViewModel::requestDriveExportConsent(std::shared_ptr<GoogleAuthService> authService)
{
    SettingsServices services = m_services;
    if (services.grantedScopes(*authService).contains(DriveScopeManager::driveFileScope)) {
        // The export itself is a separate step: only the permission is settled here.
        services.messages().show(QStringLiteral("Scopes already granted"), true, 2.0);
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto requesting = services.requestAdditionalScopes(authService, { DriveScopeManager::driveFileScope });
        co_await std::move(requesting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        services.messages().show(QStringLiteral("Permission granted — you can now export backups to Drive"), true, 2.0);
        co_return;
    }
    const QString description = describeException(failure);
    AppLogger::log(QStringLiteral("[SettingsViewModel] Export consent failed: ") + description, LogLevel::Error);
    services.messages().show(QStringLiteral("Could not get permission to export backups: ") + description, false, 2.5);
}

void SettingsViewModel::copyBackupsToMainDrive()
{
    // Without an auth service the action does nothing and shows nothing.
    const std::shared_ptr<GoogleAuthService> service = m_services.googleAuthService();
    if (!service)
        return;
    detach(requestDriveExportConsent(service), QStringLiteral("asking for the Drive permission"));
}

// Tries the log file, then its folder, then the app's Logs folder under the generic data location,
// then the temp directory. If logFilePath is /a/logs/app.log and the file is gone but /a/logs
// exists, that folder is shown.
void SettingsViewModel::showLogFiles()
{
    const QString logFile = m_services.logFilePath();
    if (!logFile.isEmpty() && QFileInfo::exists(logFile)) {
        m_services.showInFileManager(logFile);
        return;
    }
    // An empty path gives an empty folder, which then fails the check below and falls through to
    // the next choice.
    const QString folder = logFile.isEmpty() ? QString() : QFileInfo(logFile).absolutePath();
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        m_services.showInFileManager(folder);
        return;
    }
    // An empty data location is skipped, because the concatenation would otherwise produce the
    // bare relative path "/Tarnwick/Logs".
    const QString support = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString supportLogs = support + QStringLiteral("/Tarnwick/Logs");
    if (!support.isEmpty() && QFileInfo(supportLogs).isDir()) {
        m_services.openFolder(supportLogs);
        return;
    }
    if (QFileInfo(QDir::tempPath()).isDir())
        m_services.openFolder(QDir::tempPath());
}

void SettingsViewModel::openSetupGuide()
{
    m_services.openGettingStartedGuide();
}

void SettingsViewModel::retryGoogleSignIn()
{
    const std::shared_ptr<AuthProvider> google = m_services.authProvider(StorageProviderIdentifier::googleDrive);
    if (!google)
        return;
    // The lambda captures nothing and takes the provider by value, so the coroutine frame holds
    // its own shared_ptr and keeps the provider alive until sign-in finishes.
    auto signingIn = [](std::shared_ptr<AuthProvider> provider) -> QCoro::Task<void> {
        try {
            auto running = provider->signIn();
            co_await std::move(running);
        } catch (...) {
            // A new refusal raises the alert again; any other failure is left unspoken here.
        }
    };
    detach(signingIn(google), QStringLiteral("signing in to Google again"));
}

void SettingsViewModel::screenShown()
{
    setAuthService(m_services.googleAuthService());
    detach(loadAccountEmail(), QStringLiteral("loading the account e-mail"));
    // connectionState is an optional callable. If it is unset, or it returns null, the check is
    // skipped.
    if (StorageConnectionState* state = m_services.connectionState ? m_services.connectionState() : nullptr)
        detach(state->checkConnection(), QStringLiteral("checking the connection"));
    if (m_services.observeSignIns) {
        m_services.observeSignIns(this, [this] {
            if (StorageConnectionState* state = m_services.connectionState ? m_services.connectionState() : nullptr)
                detach(state->checkConnection(), QStringLiteral("checking the connection"));
        });
        // Once per model: later appearances keep the same observer.
        m_services.observeSignIns = nullptr;
    }
}

} // namespace tarnwick
