#pragma once

#include "core/menu_bar/menu_bar_menu_model.h"

#include <QObject>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;

namespace tarnwick {

// The tray item the application shows while the scheduler is on demand (the helper shows its own otherwise). Its
// menu is rebuilt each time it opens. Without a tray (no StatusNotifier host) it says so once and does nothing.
class StatusItemController : public QObject {
    Q_OBJECT
public:
    explicit StatusItemController(QObject* parent = nullptr);
    ~StatusItemController() override;

    // Shows or removes the item.
    void setVisible(bool visible);
    bool isVisible() const { return m_icon != nullptr; }

    // The menu content of `model`: three disabled lines, the failed last backup when there is one, a separator, one
    // item per report row, "Open Reports…" and a separator when there are rows, then "Open Tarnwick", a separator,
    // "About Tarnwick" and "Quit Tarnwick".
    void rebuildStatusMenu(QMenu* menu, const MenuBarMenuModel& model);
    static MenuBarMenuModel currentModel();

    // Tests pretend a tray is there (or not).
    static void setTrayAvailableForTesting(std::optional<bool> available);
    static bool isTrayAvailable();

Q_SIGNALS:
    void openReportsRequested();
    // The failed last backup's line: the activity detail of that run.
    void openReportRequested(const QString& reportID);
    void openTarnwickRequested();
    void aboutRequested();
    void quitRequested();

private:
    void createStatusItem();
    void removeStatusItem();

    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    bool m_reportedMissingTray = false;
};

} // namespace tarnwick
