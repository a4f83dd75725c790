#pragma once

#include "app/shell/nav_selection.h"
#include "app/shell/reports_badge_model.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarnwick {

class GlobalMessageManager;
class WindowOverlay;

// The main window's state: the selected tab and how it follows the storage connection and the sign-in, the audit
// tab's visibility, the badges, the toast and overlay models, and the window commands of its shortcuts.
class MainWindowViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application delegate")
    Q_PROPERTY(tarnwick::NavSelection::Tab selection READ selection WRITE select NOTIFY selectionChanged)
    Q_PROPERTY(bool showsAuditNav READ showsAuditNav NOTIFY showsAuditNavChanged)
    Q_PROPERTY(tarnwick::GlobalMessageManager* messages READ messages CONSTANT)
    Q_PROPERTY(tarnwick::WindowOverlay* overlay READ overlay CONSTANT)
    Q_PROPERTY(tarnwick::ReportsBadgeModel* activityBadge READ activityBadge CONSTANT)
    Q_PROPERTY(QString websiteURL READ websiteURL CONSTANT)
    // The process's one schedule model, which the backup, schedule and settings screens share; null until the
    // program hands it in.
    Q_PROPERTY(QObject* scheduler READ scheduler NOTIFY schedulerChanged)
    // The window's keyboard shortcuts as the application menu lists them: { keys, title } each.
    Q_PROPERTY(QVariantList keyboardShortcuts READ keyboardShortcuts CONSTANT)
public:
    // Connection and sign-in values the tab follows.
    struct ConnectionState {
        bool hasCheckedConnection = false;
        bool isConnected = false;
        bool isRestoring = false;
        bool hasSignedInUser = false;
        bool operator==(const ConnectionState&) const = default;
    };

    MainWindowViewModel(GlobalMessageManager* messages, WindowOverlay* overlay, ReportsBadgeModel* activityBadge,
        QObject* parent = nullptr);

    NavSelection::Tab selection() const { return m_selection; }
    void select(NavSelection::Tab tab);
    bool showsAuditNav() const { return m_showsAuditNav; }
    GlobalMessageManager* messages() const { return m_messages; }
    WindowOverlay* overlay() const { return m_overlay; }
    ReportsBadgeModel* activityBadge() const { return m_activityBadge; }
    QString websiteURL() const;
    QObject* scheduler() const { return m_scheduler; }
    void setScheduler(QObject* scheduler);
    static QVariantList keyboardShortcuts();

    // A change of the connection or sign-in state; the first state given is the start and selects nothing.
    void applyConnectionState(const ConnectionState& state);

    Q_INVOKABLE void openWebsite();
    // The backup screen (or its placeholder) is on screen.
    Q_INVOKABLE void backupScreenShown();
    // Window commands of the keyboard shortcuts.
    Q_INVOKABLE void requestSettings() { Q_EMIT settingsRequested(); }
    Q_INVOKABLE void requestQuit() { Q_EMIT quitRequested(); }
    Q_INVOKABLE void requestMainWindow() { Q_EMIT mainWindowRequested(); }
    Q_INVOKABLE void requestCleanUninstall() { Q_EMIT cleanUninstallRequested(); }
    Q_INVOKABLE void requestAbout() { Q_EMIT aboutRequested(); }

Q_SIGNALS:
    void selectionChanged();
    void showsAuditNavChanged();
    void schedulerChanged();
    void settingsRequested();
    void quitRequested();
    void mainWindowRequested();
    void cleanUninstallRequested();
    void aboutRequested();

private:
    void refreshAuditNav();

    NavSelection::Tab m_selection = NavSelection::Backup;
    bool m_showsAuditNav = false;
    std::optional<ConnectionState> m_connection;
    GlobalMessageManager* m_messages;
    WindowOverlay* m_overlay;
    ReportsBadgeModel* m_activityBadge;
    QPointer<QObject> m_scheduler;
};

} // namespace tarnwick
