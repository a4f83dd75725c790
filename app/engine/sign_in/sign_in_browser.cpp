#include "app/engine/sign_in/sign_in_browser.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QWindow>

namespace tarnwick {

bool SystemSignInBrowser::canPresent() const
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return !QGuiApplication::topLevelWindows().isEmpty();
}

bool SystemSignInBrowser::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace tarnwick
