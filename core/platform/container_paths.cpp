#include "core/platform/container_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

QString environmentPath(const char* name)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString() : QString::fromLocal8Bit(value);
}

QString xdgDirectory(const char* variable, const QString& homeRelative)
{
    const QString explicitPath = environmentPath(variable);
    if (!explicitPath.isEmpty() && QDir::isAbsolutePath(explicitPath))
        return explicitPath;
    return QDir::homePath() + u'/' + homeRelative;
}

// A folder we own, not a link, and closed to others: safe for temporary files.
bool isPrivateDirectoryOwnedByUs(const QByteArray& path)
{
    struct stat info { };
    if (lstat(path.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

} // namespace

bool ContainerPaths::ensurePrivateDirectory(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !ensurePrivateDirectory(parent))
        return false;
    if (mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(clean).isDir();
}

std::optional<QString> ContainerPaths::appGroupContainer()
{
    const QString path = appGroupContainerPath();
    if (!ensurePrivateDirectory(path))
        return std::nullopt;
    return path;
}

QString ContainerPaths::appGroupContainerPath()
{
    QString path = environmentPath("TARNWICK_GROUP_CONTAINER");
    if (path.isEmpty())
        path = dataHome() + QStringLiteral("/tarnwick");
    return QDir::cleanPath(path);
}

QString ContainerPaths::dataHome()
{
    return QDir::cleanPath(xdgDirectory("XDG_DATA_HOME", QStringLiteral(".local/share")));
}

QString ContainerPaths::configHome()
{
    return QDir::cleanPath(xdgDirectory("XDG_CONFIG_HOME", QStringLiteral(".config")));
}

QString ContainerPaths::cacheHome()
{
    return QDir::cleanPath(xdgDirectory("XDG_CACHE_HOME", QStringLiteral(".cache")));
}

std::optional<QString> ContainerPaths::userApplicationSupport()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return std::nullopt;
    const QString path = base + QStringLiteral("/Tarnwick");
    if (!ensurePrivateDirectory(path))
        return std::nullopt;
    return path;
}

QString ContainerPaths::documentsDirectory()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return documents.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents") : documents;
}

QString ContainerPaths::privateTempDirectory()
{
    const QString preferred = QDir::tempPath() + QStringLiteral("/tarnwick-") + QString::number(getuid());
    const QByteArray encoded = QFile::encodeName(preferred);
    if (mkdir(encoded.constData(), 0700) == 0 || isPrivateDirectoryOwnedByUs(encoded))
        return preferred;

    // Someone else holds the predictable name: fall back to a fresh unpredictable folder for this process.
    static const QString fallback = [] {
        QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tarnwick-XXXXXX"));
        if (mkdtemp(pattern.data()) == nullptr)
            return QString();
        return QFile::decodeName(pattern);
    }();
    return fallback;
}

QString ContainerPaths::standardPreferencesFile()
{
    return configHome() + QStringLiteral("/tarnwick/preferences.json");
}

QString ContainerPaths::realHomeDirectory()
{
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QFile::decodeName(entry->pw_dir);
    return QDir::homePath();
}

} // namespace tarnwick
