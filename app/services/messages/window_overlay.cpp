#include "app/services/messages/window_overlay.h"

#include <QCoreApplication>

namespace tarnwick {

WindowOverlay& WindowOverlay::shared()
{
    static WindowOverlay* instance = [] {
        auto* overlay = new WindowOverlay();
        if (QCoreApplication* app = QCoreApplication::instance(); app && overlay->thread() != app->thread())
            overlay->moveToThread(app->thread());
        return overlay;
    }();
    return *instance;
}

WindowOverlay::WindowOverlay(QObject* parent)
    : QObject(parent)
{
}

void WindowOverlay::present(const QVariant& content)
{
    m_content = content;
    Q_EMIT contentChanged();
    m_isPresented = true;
    Q_EMIT isPresentedChanged();
}

void WindowOverlay::dismiss()
{
    m_isPresented = false;
    Q_EMIT isPresentedChanged();
    m_content.clear();
    Q_EMIT contentChanged();
}

} // namespace tarnwick
