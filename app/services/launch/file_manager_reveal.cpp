#include "app/services/launch/file_manager_reveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace tarnwick {

namespace {

bool askFileManager(const QString& path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    if (!bus.interface()->isServiceRegistered(service).value()
        && !bus.interface()->activatableServiceNames().value().contains(service))
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowItems"));
    call << QStringList { QUrl::fromLocalFile(path).toString() } << QString();
    // Not awaited: the file manager comes forward on its own time, and nothing follows from its answer.
    return bus.send(call);
}

} // namespace

bool FileManagerReveal::showItem(const QString& path)
{
    if (askFileManager(path))
        return true;
    const QFileInfo info(path);
    return openFolder(info.isDir() ? path : info.absolutePath());
}

bool FileManagerReveal::openFolder(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

} // namespace tarnwick
