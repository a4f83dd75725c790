#include "app/shell/main_window_view_model.h"

#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/shell/app_shell.h"
#include "app/shell/shell_notification_names.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"

#include <QDesktopServices>
#include <QUrl>
#include <QVariantMap>

#include <utility>

namespace tarnwick {

MainWindowViewModel::MainWindowViewModel(
    GlobalMessageManager* messages, WindowOverlay* overlay, ReportsBadgeModel* activityBadge, QObject* parent)
    : QObject(parent)
    , m_messages(messages)
    , m_overlay(overlay)
    , m_activityBadge(activityBadge)
{
    refreshAuditNav();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.observe(
        ShellNotificationNames::showReportsTab, this, [this](const QVariantMap&) { select(NavSelection::Reports); });
    center.observe(
        ShellNotificationNames::showSettingsTab, this, [this](const QVariantMap&) { select(NavSelection::Settings); });
    center.observe(
        ShellNotificationNames::auditReportsSettingsChanged, this, [this](const QVariantMap&) { refreshAuditNav(); });
}

void MainWindowViewModel::select(NavSelection::Tab tab)
{
    if (tab == m_selection)
        return;
    m_selection = tab;
    Q_EMIT selectionChanged();
}

void MainWindowViewModel::refreshAuditNav()
{
    // Hiding the audit button leaves an audit screen that is already selected where it is.
    const bool enabled = BackupConstants::sharedDefaults().boolValue(BackupConstants::auditReportsEnabledKey);
    if (enabled == m_showsAuditNav)
        return;
    m_showsAuditNav = enabled;
    Q_EMIT showsAuditNavChanged();
}

QString MainWindowViewModel::websiteURL() const
{
    return BackupConstants::websiteURL();
}

void MainWindowViewModel::setScheduler(QObject* scheduler)
{
    if (scheduler == m_scheduler)
        return;
    m_scheduler = scheduler;
    Q_EMIT schedulerChanged();
}

QVariantList MainWindowViewModel::keyboardShortcuts()
{
    const std::pair<const char*, const char*> shortcuts[] = {
        { "Ctrl+Q", "Quit Tarnwick" },
        { "Ctrl+W", "Close the window" },
        { "Ctrl+M", "Minimise the window" },
        { "Ctrl+1", "Show the main window" },
        { "Ctrl+,", "Settings" },
        { "F10", "Open the main menu" },
        { "Ctrl+?", "Keyboard shortcuts" },
        { "Ctrl+Alt+U", "Clean uninstall" },
    };
    QVariantList list;
    for (const auto& [keys, title] : shortcuts)
        list.append(QVariantMap { { QStringLiteral("keys"), QString::fromLatin1(keys) },
            { QStringLiteral("title"), QString::fromLatin1(title) } });
    return list;
}

void MainWindowViewModel::openWebsite()
{
    QDesktopServices::openUrl(QUrl(websiteURL()));
}

void MainWindowViewModel::backupScreenShown()
{
    AppShell::markInitialShellReady();
}

void MainWindowViewModel::applyConnectionState(const ConnectionState& state)
{
    if (!m_connection) {
        m_connection = state;
        return;
    }
    const ConnectionState previous = *m_connection;
    m_connection = state;
    const bool nothingConnected = !state.isConnected && !state.hasSignedInUser;
    const bool checkFinished = !previous.hasCheckedConnection && state.hasCheckedConnection && !state.isRestoring;
    const bool restoreFinished = previous.isRestoring && !state.isRestoring && state.hasCheckedConnection;
    const bool connectionLost
        = previous.isConnected && !state.isConnected && state.hasCheckedConnection && !state.isRestoring;
    if (nothingConnected && (checkFinished || restoreFinished || connectionLost)) {
        AppLogger::log(QStringLiteral("[MainWindow] Nothing connected — showing Settings"), LogLevel::Info);
        select(NavSelection::Settings);
    }
    if (!previous.isConnected && state.isConnected && m_selection == NavSelection::Settings)
        select(NavSelection::Backup);
}

} // namespace tarnwick
