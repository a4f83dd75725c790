#include "core/platform/application_instance.h"

#include "core/platform/container_paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick {

namespace {

bool isPrivateFolder(const QString& path)
{
    struct stat status { };
    if (lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == getuid() && (status.st_mode & 077) == 0;
}

class SocketHandle {
public:
    explicit SocketHandle(int fd)
        : m_fd(fd)
    {
    }
    ~SocketHandle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Connects to the socket at `path`; -1 when nothing listens there.
int connectTo(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address {};
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof(address.sun_path))
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QString ApplicationInstance::socketPath()
{
    QString folder;
    const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QFileInfo(runtime).isAbsolute() && isPrivateFolder(runtime))
        folder = runtime + QStringLiteral("/tarnwick");
    else
        folder = ContainerPaths::privateTempDirectory() + QStringLiteral("/runtime");
    if (!ContainerPaths::ensurePrivateDirectory(folder))
        return QString();
    // A folder left open to others is closed again; one that is not ours is not used.
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    if (!isPrivateFolder(folder))
        return QString();
    return folder + QStringLiteral("/instance");
}

QByteArray ApplicationInstance::encode(const Request& request)
{
    QJsonObject object;
    object.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(request.arguments));
    object.insert(QStringLiteral("headless"), request.headless);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<ApplicationInstance::Request> ApplicationInstance::decode(const QByteArray& line)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue arguments = object.value(QStringLiteral("arguments"));
    if (!arguments.isArray())
        return std::nullopt;
    Request request;
    for (const QJsonValue& value : arguments.toArray()) {
        if (!value.isString())
            return std::nullopt;
        request.arguments.append(value.toString());
    }
    request.headless = object.value(QStringLiteral("headless")).toBool(false);
    return request;
}

ApplicationInstance::ForwardResult ApplicationInstance::forward(const Request& request, int timeoutMs)
{
    const QString path = socketPath();
    if (path.isEmpty())
        return ForwardResult::notRunning;
    const SocketHandle socket(connectTo(path));
    if (socket.get() < 0)
        return ForwardResult::notRunning;

    const QByteArray message = encode(request);
    qsizetype written = 0;
    while (written < message.size()) {
        const ssize_t sent
            = ::send(socket.get(), message.constData() + written, size_t(message.size() - written), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return ForwardResult::noAnswer;
        written += sent;
    }

    QByteArray answer;
    const QByteArray expected(acknowledgement);
    while (!answer.contains('\n')) {
        pollfd entry { socket.get(), POLLIN, 0 };
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return ForwardResult::noAnswer;
        char buffer[64];
        const ssize_t received = ::recv(socket.get(), buffer, sizeof(buffer), 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return ForwardResult::noAnswer;
        answer.append(buffer, received);
    }
    return answer.startsWith(expected) ? ForwardResult::delivered : ForwardResult::noAnswer;
}

bool ApplicationInstance::isRunning()
{
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    const SocketHandle socket(connectTo(path));
    return socket.get() >= 0;
}

} // namespace tarnwick
