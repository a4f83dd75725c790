#include "app/engine/bookmarks/folder_bookmark.h"

#include "app/engine/bookmarks/folder_bookmark_error.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

// A fixed prefix tells our bookmarks from anything else stored as data.
const QByteArray magic = QByteArrayLiteral("TRNWKBM1");

const QString pathKey = QStringLiteral("path");
const QString deviceKey = QStringLiteral("device");
const QString inodeKey = QStringLiteral("inode");
const QString directoryKey = QStringLiteral("directory");

} // namespace

QByteArray FolderBookmark::create(const QString& path)
{
    const QString canonical
        = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    struct stat info { };
    if (::stat(QFile::encodeName(canonical).constData(), &info) != 0)
        throw FolderBookmarkError::cannotCreate(canonical, errno);
    QJsonObject object;
    object.insert(pathKey, canonical);
    // As text: a 64-bit device or inode number does not survive a JSON double.
    object.insert(deviceKey, QString::number(quint64(info.st_dev)));
    object.insert(inodeKey, QString::number(quint64(info.st_ino)));
    object.insert(directoryKey, S_ISDIR(info.st_mode));
    return magic + QJsonDocument(object).toJson(QJsonDocument::Compact);
}

FolderBookmark::Resolution FolderBookmark::resolve(const QByteArray& data)
{
    if (!data.startsWith(magic))
        throw FolderBookmarkError::invalidData();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.mid(magic.size()), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw FolderBookmarkError::invalidData();
    const QJsonObject object = document.object();
    const QString path = object.value(pathKey).toString();
    bool deviceOK = false;
    bool inodeOK = false;
    const quint64 device = object.value(deviceKey).toString().toULongLong(&deviceOK);
    const quint64 inode = object.value(inodeKey).toString().toULongLong(&inodeOK);
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !deviceOK || !inodeOK)
        throw FolderBookmarkError::invalidData();

    Resolution resolution;
    resolution.path = path;
    resolution.isDirectory = object.value(directoryKey).toBool();
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info { };
    if (::stat(encoded.constData(), &info) != 0) {
        // Gone (the caller sees it missing), or hidden from this user behind a folder it may not enter.
        resolution.isUnreadable = errno == EACCES;
        return resolution;
    }
    resolution.exists = true;
    resolution.isStale = quint64(info.st_dev) != device || quint64(info.st_ino) != inode;
    const int wanted = S_ISDIR(info.st_mode) ? (R_OK | X_OK) : R_OK;
    resolution.isUnreadable = ::access(encoded.constData(), wanted) != 0;
    return resolution;
}

bool FolderBookmark::startAccessing(const Resolution& resolution)
{
    return !resolution.isUnreadable;
}

void FolderBookmark::stopAccessing(const QString&) { }

} // namespace tarnwick
