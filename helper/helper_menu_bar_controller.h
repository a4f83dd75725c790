#pragma once

#include "core/menu_bar/menu_bar_menu_model.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace tarnwick {
class ReportsStore;
class SharedDefaults;
} // namespace tarnwick

namespace tarnwick::helper {

class MainAppLauncher;

// The helper's tray item, shown while a backup schedule is active and the menu-bar icon setting is on (the
// application shows its own otherwise). Its menu shows the schedule, the last and next backup and, while the
// application runs, the latest reports, and opens the application or its reports screen. It follows schedule,
// icon-setting and report changes announced by either program. Main thread.
class HelperMenuBarController : public QObject {
    Q_OBJECT
public:
    HelperMenuBarController(QString mainAppBundleIdentifier, QString appGroupIdentifier, ReportsStore& reportsStore,
        const MainAppLauncher& launcher, QObject* parent = nullptr);
    ~HelperMenuBarController() override;

    // Registers the cross-process observers, once.
    void registerObservers();
    // Shows, updates or removes the item.
    void refreshStatusItem();

    // Replaces the menu's items with the content of `model`.
    void rebuildMenu(const MenuBarMenuModel& model);

    void openMainApp();
    void openReports();

    const QString& mainAppBundleIdentifier() const { return m_mainAppBundleIdentifier; }
    const QString& appGroupIdentifier() const { return m_appGroupIdentifier; }
    bool hasStatusItem() const { return m_statusItem != nullptr; }
    QMenu* menu() const { return m_menu; }
    QSystemTrayIcon* statusItem() const { return m_statusItem; }

    static bool isTrayAvailable();
    // Tests pretend a tray is there (or not); nullopt asks the desktop again.
    static void setTrayAvailableForTesting(std::optional<bool> available);

private:
    SharedDefaults* defaults();
    void ensureStatusItem();
    void removeStatusItem();
    void launchMainApp();
    // A refresh on a later turn of the event loop, never inside the code that asked for it.
    void scheduleRefresh();

    const QString m_mainAppBundleIdentifier;
    const QString m_appGroupIdentifier;
    QSystemTrayIcon* m_statusItem = nullptr;
    QMenu* m_menu = nullptr;
    std::optional<SharedDefaults*> m_defaults;
    ReportsStore& m_reportsStore;
    const MainAppLauncher& m_launcher;
    bool m_observersRegistered = false;
    bool m_reportedMissingTray = false;
};

} // namespace tarnwick::helper
