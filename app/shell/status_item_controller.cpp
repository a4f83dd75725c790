#include "app/shell/status_item_controller.h"

#include "app/services/app_logger.h"
#include "app/services/backup_constants.h"
#include "app/services/theme/desktop_color_scheme.h"
#include "app/shell/desktop_icons.h"
#include "app/shell/icon_set.h"
#include "app/shell/shell_theme.h"
#include "core/menu_bar/menu_bar_menu_model_builder.h"
#include "core/menu_bar/menu_bar_menu_style.h"
#include "core/reports/reports_store.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tarnwick {

namespace {
std::optional<bool> trayAvailableOverride;
} // namespace

StatusItemController::StatusItemController(QObject* parent)
    : QObject(parent)
{
    // Panels follow the desktop's look: so does the icon drawn for them.
    connect(&DesktopColorScheme::shared(), &DesktopColorScheme::preferenceChanged, this, [this] {
        if (m_icon)
            m_icon->setIcon(IconSet::statusItemIcon(ShellTheme::systemPrefersDark()));
    });
}

StatusItemController::~StatusItemController()
{
    delete m_icon;
    delete m_menu;
}

void StatusItemController::setTrayAvailableForTesting(std::optional<bool> available)
{
    trayAvailableOverride = available;
}

bool StatusItemController::isTrayAvailable()
{
    return trayAvailableOverride.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void StatusItemController::setVisible(bool visible)
{
    if (visible)
        createStatusItem();
    else
        removeStatusItem();
}

MenuBarMenuModel StatusItemController::currentModel()
{
    return MenuBarMenuModelBuilder::build(
        BackupConstants::sharedDefaults(), ReportsStore::shared().reports(), MenuBarMenuStyle::interactive);
}

void StatusItemController::createStatusItem()
{
    if (m_icon)
        return;
    if (!isTrayAvailable()) {
        if (!m_reportedMissingTray) {
            m_reportedMissingTray = true;
            AppLogger::log(QStringLiteral("[AppDelegate] No system tray on this desktop; the status item is not shown"),
                LogLevel::Info);
        }
        return;
    }
    m_menu = new QMenu();
    connect(m_menu, &QMenu::aboutToShow, this, [this] { rebuildStatusMenu(m_menu, currentModel()); });
    m_icon = new QSystemTrayIcon(IconSet::statusItemIcon(ShellTheme::systemPrefersDark()));
    m_icon->setToolTip(QStringLiteral("Tarnwick"));
    m_icon->setContextMenu(m_menu);
    rebuildStatusMenu(m_menu, currentModel());
    m_icon->show();
}

void StatusItemController::removeStatusItem()
{
    if (!m_icon)
        return;
    // The field is cleared at once; the item itself goes on a later turn, outside any of its own callbacks.
    QSystemTrayIcon* icon = m_icon;
    QMenu* menu = m_menu;
    m_icon = nullptr;
    m_menu = nullptr;
    icon->hide();
    QTimer::singleShot(0, [icon, menu] {
        delete icon;
        delete menu;
    });
}

void StatusItemController::rebuildStatusMenu(QMenu* menu, const MenuBarMenuModel& model)
{
    menu->clear();
    for (const QString& line : { model.schedulerStatusLine, model.lastBackupLine, model.nextBackupLine })
        menu->addAction(line)->setEnabled(false);
    if (!model.lastBackupFailureLine.isEmpty()) {
        const QString reportID = model.lastBackupFailureReportID;
        menu->addAction(DesktopIcons::themeIcon(QStringLiteral("exclamationmark.triangle.fill")),
            model.lastBackupFailureLine, this, [this, reportID] { Q_EMIT openReportRequested(reportID); });
    }
    menu->addSeparator();
    for (const MenuBarReportRow& row : model.reportRows)
        menu->addAction(row.title, this, &StatusItemController::openReportsRequested);
    if (model.showsOpenReports) {
        menu->addAction(QStringLiteral("Open Reports…"), this, &StatusItemController::openReportsRequested);
        menu->addSeparator();
    }
    menu->addAction(QStringLiteral("Open Tarnwick"), this, &StatusItemController::openTarnwickRequested);
    menu->addSeparator();
    menu->addAction(DesktopIcons::themeIcon(QStringLiteral("info.circle")), QStringLiteral("About Tarnwick"), this,
        &StatusItemController::aboutRequested);
    menu->addAction(DesktopIcons::themeIcon(QStringLiteral("power")), QStringLiteral("Quit Tarnwick"), this,
        &StatusItemController::quitRequested);
}

} // namespace tarnwick
