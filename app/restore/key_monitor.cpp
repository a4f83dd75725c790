#include "app/restore/key_monitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

namespace tarnwick {

RestoreKeyMonitor::RestoreKeyMonitor(QObject* parent)
    : QObject(parent)
{
}

RestoreKeyMonitor::~RestoreKeyMonitor()
{
    setActive(false);
}

void RestoreKeyMonitor::setActive(bool active)
{
    if (m_active == active)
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

bool RestoreKeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // A key press reaches the window first, then the focused item: seen once, at the window.
    if (event->type() == QEvent::KeyPress && qobject_cast<QWindow*>(watched)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!key->text().isEmpty() || key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)
            Q_EMIT keyPressed(key->key(), key->text());
    }
    return false;
}

} // namespace tarnwick
