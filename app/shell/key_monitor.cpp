#include "app/shell/key_monitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

namespace tarnwick {

KeyMonitor::KeyMonitor(QObject* parent)
    : QObject(parent)
{
}

KeyMonitor::~KeyMonitor()
{
    setActive(false);
}

void KeyMonitor::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (QCoreApplication* application = QCoreApplication::instance()) {
        if (active)
            application->installEventFilter(this);
        else
            application->removeEventFilter(this);
    }
    Q_EMIT activeChanged();
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // A key event reaches the application filter once per receiver; the copy sent to the window is the one to
    // count, and only when it is this monitor's window.
    if (event->type() == QEvent::KeyPress && watched == ownWindow()) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        const int key = keyEvent->key();
        Q_EMIT keyPressed(key, keyEvent->text());
        if (key == Qt::Key_Escape)
            Q_EMIT escapePressed();
    }
    return false;
}

QWindow* KeyMonitor::ownWindow() const
{
    for (QObject* ancestor = parent(); ancestor; ancestor = ancestor->parent()) {
        if (const auto* item = qobject_cast<QQuickItem*>(ancestor))
            return item->window();
    }
    return nullptr;
}

} // namespace tarnwick
