// The application delegate's windows: the main window, About and Clean Uninstall.

#include "app/services/app_logger.h"
#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/shell/about_view_model.h"
#include "app/shell/app_delegate.h"
#include "app/shell/clean_uninstall_view_model.h"
#include "app/shell/icon_set.h"
#include "app/shell/main_window_view_model.h"
#include "app/shell/reports_badge_model.h"
#include "app/shell/window_placement.h"
#include "core/platform/shared_defaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <malloc.h>

namespace tarnwick {

namespace {

QRect primaryScreenArea()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

QList<QRect> screenAreas()
{
    QList<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens())
        areas.append(screen->availableGeometry());
    return areas;
}

// Where the desktop would otherwise put a new window wherever the pointer is.
void centreOnPrimaryScreen(QWindow* window)
{
    QRect frame(QPoint(0, 0), window->size());
    frame.moveCenter(primaryScreenArea().center());
    window->setGeometry(frame);
}

} // namespace

QQuickWindow* AppDelegate::createWindow(const QString& file, const QVariantMap& properties)
{
    QQmlComponent component(m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/Shell/") + file));
    QObject* object = component.createWithInitialProperties(properties);
    auto* window = qobject_cast<QQuickWindow*>(object);
    if (!window) {
        AppLogger::log(QStringLiteral("[AppDelegate] Could not build ") + file + QStringLiteral(": ")
                + component.errorString().trimmed(),
            LogLevel::Error);
        delete object;
        return nullptr;
    }
    window->setIcon(IconSet::applicationIcon());
    return window;
}

void AppDelegate::showMainWindow()
{
    if (m_window) {
        if (m_window->windowStates() & Qt::WindowMinimized)
            m_window->showNormal();
        else
            m_window->show();
        m_window->raise();
        m_window->requestActivate();
        return;
    }
    if (!m_mainViewModel) {
        m_mainViewModel = new MainWindowViewModel(
            &GlobalMessageManager::shared(), &WindowOverlay::shared(), new ReportsBadgeModel(this), this);
        connect(m_mainViewModel, &MainWindowViewModel::settingsRequested, this,
            [this] { exitHeadlessPresentation(NavSelection::Settings); });
        connect(m_mainViewModel, &MainWindowViewModel::quitRequested, this, [] {
            AppLogger::log(QStringLiteral("[AppDelegate] Quit from the window"), LogLevel::Info);
            QCoreApplication::quit();
        });
        connect(m_mainViewModel, &MainWindowViewModel::mainWindowRequested, this,
            [this] { exitHeadlessPresentation(std::nullopt); });
        connect(m_mainViewModel, &MainWindowViewModel::cleanUninstallRequested, this,
            &AppDelegate::showCleanUninstallWindow);
        connect(m_mainViewModel, &MainWindowViewModel::aboutRequested, this, &AppDelegate::showAboutWindow);
        if (m_schedulerFactory)
            m_mainViewModel->setScheduler(m_schedulerFactory());
        updateConnectionState();
    }
    QQuickWindow* window = createWindow(
        QStringLiteral("MainWindow.qml"), { { QStringLiteral("viewModel"), QVariant::fromValue(m_mainViewModel) } });
    if (!window)
        return;
    m_window = window;
    releaseSceneWhileHidden(window);
    WindowPlacement placement(SharedDefaults::standard());
    QRect frame = placement.savedFrame().value_or(QRect(QPoint(0, 0), window->size()));
    frame.setSize(frame.size().expandedTo(window->minimumSize()));
    if (!placement.savedFrame())
        frame.moveCenter(primaryScreenArea().center());
    window->setGeometry(WindowPlacement::placeOnScreen(frame, screenAreas(), primaryScreenArea()));
    window->show();
    window->raise();
    window->requestActivate();
    // The window's own start: the sign-in kept from the last session comes back and the connection is checked.
    auto restoring = restoreSignInAndCheckConnection();
    Q_UNUSED(restoring);
}

void AppDelegate::releaseSceneWhileHidden(QQuickWindow* window)
{
    // Closed to the tray, the window keeps its screens and their models (a backup or restore goes on) but not what
    // drawing them takes: the graphics context, the scene graph and its caches, built again when the window opens.
    window->setPersistentGraphics(false);
    window->setPersistentSceneGraph(false);
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (visible)
            return;
        window->releaseResources();
        m_engine->trimComponentCache();
        // The freed memory goes back to the system once the render thread has let go of it.
        QTimer::singleShot(std::chrono::seconds(1), this, [] { ::malloc_trim(0); });
    });
}

void AppDelegate::saveMainWindowFrame()
{
    if (m_window)
        WindowPlacement(SharedDefaults::standard()).saveFrame(m_window->geometry());
}

void AppDelegate::showAboutWindow()
{
    if (m_aboutWindow) {
        m_aboutWindow->show();
        m_aboutWindow->raise();
        m_aboutWindow->requestActivate();
        return;
    }
    auto* viewModel = new AboutViewModel(this);
    m_aboutWindow = createWindow(
        QStringLiteral("AboutWindow.qml"), { { QStringLiteral("viewModel"), QVariant::fromValue(viewModel) } });
    if (!m_aboutWindow)
        return;
    viewModel->setParent(m_aboutWindow);
    centreOnPrimaryScreen(m_aboutWindow);
    m_aboutWindow->show();
    m_aboutWindow->raise();
    m_aboutWindow->requestActivate();
}

void AppDelegate::showCleanUninstallWindow()
{
    if (m_cleanUninstallWindow) {
        m_cleanUninstallWindow->show();
        m_cleanUninstallWindow->raise();
        m_cleanUninstallWindow->requestActivate();
        return;
    }
    // The dialog's model outlives its window: a reset that started goes on, and the quit after it still comes.
    auto* viewModel = new CleanUninstallViewModel(this);
    m_cleanUninstallViewModel = viewModel;
    connect(viewModel, &CleanUninstallViewModel::cleanupFinished, this, [this] { m_dataWiped = true; });
    connect(viewModel, &CleanUninstallViewModel::quitRequested, this, [] { QCoreApplication::quit(); });
    QQuickWindow* window = createWindow(QStringLiteral("CleanUninstallWindow.qml"),
        { { QStringLiteral("viewModel"), QVariant::fromValue(viewModel) } });
    if (!window) {
        delete viewModel;
        return;
    }
    m_cleanUninstallWindow = window;
    connect(viewModel, &CleanUninstallViewModel::dismissRequested, window, &QWindow::close);
    centreOnPrimaryScreen(window);
    // Closing forgets the window and its dialog, unless a reset is running: that one finishes and quits.
    connect(window, &QWindow::visibleChanged, this, [this, window, viewModel](bool visible) {
        if (visible)
            return;
        window->deleteLater();
        if (!viewModel->isCleaning() && !viewModel->showCompletion())
            viewModel->deleteLater();
    });
    window->show();
    window->raise();
    window->requestActivate();
}

} // namespace tarnwick
