#include "helper/helper_menu_bar_controller.h"

#include "core/exception_barrier.h"
#include "core/menu_bar/menu_bar_menu_model_builder.h"
#include "core/menu_bar/menu_bar_menu_style.h"
#include "core/menu_bar/menu_bar_ownership.h"
#include "core/platform/cross_process_notifier.h"
#include "core/platform/shared_defaults.h"
#include "core/reports/reports_store.h"
#include "core/sleeper.h"
#include "helper/app_logger.h"
#include "helper/helper_identifiers.h"
#include "helper/main_app_launcher.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>

namespace tarnwick::helper {

namespace {

std::optional<bool> trayAvailableOverride;

// The application needs a moment to open its socket; the menu then shows the reports it lists while it runs.
constexpr std::chrono::milliseconds refreshDelayAfterLaunch { 500 };

QCoro::Task<void> refreshAfterLaunch(QPointer<HelperMenuBarController> controller)
{
    co_await Sleeper::shared().sleep(refreshDelayAfterLaunch);
    if (controller)
        controller->refreshStatusItem();
}

} // namespace

HelperMenuBarController::HelperMenuBarController(QString mainAppBundleIdentifier, QString appGroupIdentifier,
    ReportsStore& reportsStore, const MainAppLauncher& launcher, QObject* parent)
    : QObject(parent)
    , m_mainAppBundleIdentifier(std::move(mainAppBundleIdentifier))
    , m_appGroupIdentifier(std::move(appGroupIdentifier))
    , m_reportsStore(reportsStore)
    , m_launcher(launcher)
{
}

HelperMenuBarController::~HelperMenuBarController()
{
    delete m_statusItem;
    delete m_menu;
}

bool HelperMenuBarController::isTrayAvailable()
{
    return trayAvailableOverride.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void HelperMenuBarController::setTrayAvailableForTesting(std::optional<bool> available)
{
    trayAvailableOverride = available;
}

SharedDefaults* HelperMenuBarController::defaults()
{
    // Opened once; a container that could not be opened is not tried again.
    if (!m_defaults)
        m_defaults = SharedDefaults::appGroup();
    return *m_defaults;
}

void HelperMenuBarController::registerObservers()
{
    if (m_observersRegistered)
        return;
    m_observersRegistered = true;
    CrossProcessNotifier& notifier = CrossProcessNotifier::shared();
    for (const QString& name : { HelperIdentifiers::schedulerPrefsChangedDarwinName(),
             HelperIdentifiers::menuBarIconPreferenceChangedDarwinName(), ReportsStore::changeNotificationName })
        notifier.observe(name, this, [this] { scheduleRefresh(); });
    // The store reloads on the same change notice; its new list is what the rows must show.
    connect(&m_reportsStore, &ReportsStore::reportsChanged, this, &HelperMenuBarController::scheduleRefresh);
}

void HelperMenuBarController::scheduleRefresh()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            ExceptionBarrier::run(
                u"[Helper]", u"Status item refresh", [this] { refreshStatusItem(); }, &AppLogger::logError);
        },
        Qt::QueuedConnection);
}

void HelperMenuBarController::refreshStatusItem()
{
    SharedDefaults* preferences = defaults();
    if (!preferences)
        return;
    if (!MenuBarOwnership::helperOwnsStatusItem(*preferences)) {
        removeStatusItem();
        return;
    }
    ensureStatusItem();
    if (!m_statusItem || !m_menu)
        return;
    // Report rows lead into the application, so they are listed only while it runs.
    const MenuBarMenuStyle style
        = m_launcher.isRunning() ? MenuBarMenuStyle::interactive : MenuBarMenuStyle::background;
    rebuildMenu(MenuBarMenuModelBuilder::build(*preferences, m_reportsStore.reports(), style));
}

void HelperMenuBarController::ensureStatusItem()
{
    if (m_statusItem)
        return;
    if (!isTrayAvailable()) {
        if (!m_reportedMissingTray) {
            m_reportedMissingTray = true;
            AppLogger::log(QStringLiteral("[Helper] No system tray on this desktop; the status item is not shown"),
                AppLogger::info);
        }
        return;
    }
    QIcon icon(QStringLiteral(":/helper/Tarnwick-NSStatusBarIcon.svg"));
    if (!icon.isNull())
        icon.setIsMask(true);
    m_menu = new QMenu();
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        ExceptionBarrier::run(
            u"[Helper]", u"Status menu refresh", [this] { refreshStatusItem(); }, &AppLogger::logError);
    });
    m_statusItem = new QSystemTrayIcon(icon);
    m_statusItem->setContextMenu(m_menu);
    m_statusItem->show();
}

void HelperMenuBarController::removeStatusItem()
{
    if (!m_statusItem)
        return;
    // The fields are cleared at once; the objects go on a later turn, since this may run inside the menu's own
    // signal.
    QSystemTrayIcon* item = m_statusItem;
    QMenu* menu = m_menu;
    m_statusItem = nullptr;
    m_menu = nullptr;
    item->hide();
    QTimer::singleShot(0, [item, menu] {
        delete item;
        delete menu;
    });
}

void HelperMenuBarController::rebuildMenu(const MenuBarMenuModel& model)
{
    if (!m_menu)
        return;
    m_menu->clear();
    for (const QString& line : { model.schedulerStatusLine, model.lastBackupLine, model.nextBackupLine })
        m_menu->addAction(line)->setEnabled(false);
    // The failed run is the newest report, at the top of the activity tab this opens.
    if (!model.lastBackupFailureLine.isEmpty())
        m_menu->addAction(model.lastBackupFailureLine, this, &HelperMenuBarController::openReports);
    m_menu->addSeparator();
    for (const MenuBarReportRow& row : model.reportRows)
        m_menu->addAction(row.title, this, &HelperMenuBarController::openReports);
    if (model.showsOpenReports) {
        m_menu->addAction(QStringLiteral("Open Reports\u2026"), this, &HelperMenuBarController::openReports);
        m_menu->addSeparator();
    }
    m_menu->addAction(QStringLiteral("Open Tarnwick"), this, &HelperMenuBarController::openMainApp);
}

void HelperMenuBarController::openMainApp()
{
    if (!m_launcher.isRunning()) {
        launchMainApp();
        return;
    }
    // The application brings its window forward itself when it receives the request.
    CrossProcessNotifier::shared().post(HelperIdentifiers::showMainWindowDarwinName());
    refreshStatusItem();
}

void HelperMenuBarController::openReports()
{
    if (!m_launcher.isRunning()) {
        // A fresh start opens on the usual screen; no reports request goes with it.
        launchMainApp();
        return;
    }
    CrossProcessNotifier::shared().post(HelperIdentifiers::showReportsTabDarwinName());
}

void HelperMenuBarController::launchMainApp()
{
    if (const std::optional<QString> error = m_launcher.open({}, false)) {
        AppLogger::log(QStringLiteral("[Helper] Failed to open main app: ") + *error, AppLogger::error);
        return;
    }
    ExceptionBarrier::detach(refreshAfterLaunch(QPointer(this)), QStringLiteral("[Helper]"),
        QStringLiteral("Status item refresh after opening the application"), &AppLogger::logError);
}

} // namespace tarnwick::helper
