#include "app/shell/single_instance_server.h"

#include "app/services/app_logger.h"
#include "core/platform/file_lock.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick {

namespace {
// A request line is short; anything longer is not ours.
constexpr qsizetype maximumRequestSize = 64 * 1024;
} // namespace

SingleInstanceServer::SingleInstanceServer(QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstanceServer::onNewConnection);
}

SingleInstanceServer::~SingleInstanceServer()
{
    m_server->close();
}

SingleInstanceServer::ListenResult SingleInstanceServer::listen()
{
    m_path = ApplicationInstance::socketPath();
    if (m_path.isEmpty())
        return ListenResult::failed;
    // Two launches at the same moment must not both decide that nobody listens.
    FileLock lock(m_path + QStringLiteral(".lock"));
    lock.lock();
    if (ApplicationInstance::isRunning())
        return ListenResult::anotherInstanceRuns;
    // Nobody answers on a socket file that is still there: its process died.
    if (QFile::exists(m_path))
        QLocalServer::removeServer(m_path);
    if (!m_server->listen(m_path)) {
        AppLogger::log(QStringLiteral("[AppDelegate] Could not listen for other launches: ") + m_server->errorString(),
            LogLevel::Warn);
        return ListenResult::failed;
    }
    return ListenResult::listening;
}

bool SingleInstanceServer::isSameUser(QLocalSocket* socket)
{
    ucred credentials {};
    socklen_t length = sizeof(credentials);
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

void SingleInstanceServer::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isSameUser(socket)) {
            AppLogger::log(QStringLiteral("[AppDelegate] Refused a launch request from another user"), LogLevel::Warn);
            socket->abort();
            continue;
        }
        QPointer<QLocalSocket> guarded(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guarded] {
            if (guarded)
                onReadyRead(guarded);
        });
    }
}

void SingleInstanceServer::onReadyRead(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maximumRequestSize)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(maximumRequestSize);
    const std::optional<ApplicationInstance::Request> request = ApplicationInstance::decode(line);
    if (!request) {
        AppLogger::log(QStringLiteral("[AppDelegate] Ignored a malformed launch request"), LogLevel::Warn);
        socket->abort();
        return;
    }
    socket->write(ApplicationInstance::acknowledgement);
    socket->flush();
    socket->disconnectFromServer();
    Q_EMIT requestReceived(*request);
}

} // namespace tarnwick
