#include "app/shell/key_monitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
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
    // A key event reaches the application filter once per receiver; the window's copy is the one to count.
    if (event->type() == QEvent::KeyPress && qobject_cast<QWindow*>(watched)) {
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        const int key = keyEvent->key();
        Q_EMIT keyPressed(key, keyEvent->text());
        if (key == Qt::Key_Escape)
            Q_EMIT escapePressed();
    }
    return false;
}

} // namespace tarnwick
