#include "app/shell/main_window_view_model.h"

#include "app/services/backup_constants.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/shell/app_shell.h"
#include "app/shell/shell_notification_names.h"
#include "core/platform/notification_center.h"
#include "core/platform/shared_defaults.h"

#include <QDesktopServices>
#include <QUrl>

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
    if (!previous.hasCheckedConnection && state.hasCheckedConnection && nothingConnected && !state.isRestoring)
        select(NavSelection::Settings);
    if (previous.isRestoring && !state.isRestoring && state.hasCheckedConnection && nothingConnected)
        select(NavSelection::Settings);
    if (previous.isConnected && !state.isConnected && state.hasCheckedConnection && !state.isRestoring
        && !state.hasSignedInUser)
        select(NavSelection::Settings);
    if (!previous.isConnected && state.isConnected && m_selection == NavSelection::Settings)
        select(NavSelection::Backup);
}

} // namespace tarnwick
