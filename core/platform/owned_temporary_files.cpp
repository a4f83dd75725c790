#include "core/platform/owned_temporary_files.h"

#include "core/platform/container_paths.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

const QString stagingPrefix = QStringLiteral(".tarnwick-");
const QString copyFolderPrefix = QStringLiteral("encrypted-");
const QString lockSuffix = QStringLiteral(".lock");
const QString recordSuffix = QStringLiteral(".folders");

// The running program's token, the lock that shows it runs, and the folders its record names.
struct Owner {
    std::mutex mutex;
    QString token;
    // Where the token's lock file and record are.
    QString folder;
    int lockDescriptor = -1;
    QSet<QString> notedFolders;
};

Owner& owner()
{
    // Never destroyed: the quit and threads still running at exit use it.
    static Owner* instance = new Owner();
    return *instance;
}

QString ownersFolder()
{
    const std::optional<QString> container = ContainerPaths::appGroupContainer();
    if (!container)
        return {};
    const QString folder = *container + QStringLiteral("/TemporaryFiles");
    return ContainerPaths::ensurePrivateDirectory(folder) ? folder : QString();
}

QString newToken()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
}

int flockRetrying(int descriptor, int operation)
{
    int result;
    do {
        result = ::flock(descriptor, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool namesSameFile(int descriptor, const QString& path)
{
    struct stat open { };
    struct stat named { };
    return ::fstat(descriptor, &open) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0
        && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Whether `path` is an entry of the given type (S_IFREG, S_IFDIR) that this user owns, not a link.
bool isOwnEntry(const QString& path, mode_t type)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & S_IFMT) == type
        && info.st_uid == ::getuid();
}

void forEachEntry(const QString& folder, const std::function<void(const QString& name)>& visit)
{
    DIR* directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return;
    QStringList names;
    while (const dirent* entry = ::readdir(directory)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u"..")
            names.append(name);
    }
    ::closedir(directory);
    for (const QString& name : std::as_const(names))
        visit(name);
}

bool removeFile(const QString& path)
{
    return isOwnEntry(path, S_IFREG) && ::unlink(QFile::encodeName(path).constData()) == 0;
}

// A folder of one encrypted copy: the copy (a plain file), then the folder.
int removeCopyFolder(const QString& folder)
{
    if (!isOwnEntry(folder, S_IFDIR))
        return 0;
    int removed = 0;
    forEachEntry(folder, [&](const QString& name) { removed += removeFile(folder + u'/' + name) ? 1 : 0; });
    return removed + (::rmdir(QFile::encodeName(folder).constData()) == 0 ? 1 : 0);
}

QStringList readRecord(const QString& path)
{
    QFile record(path);
    if (!record.open(QIODevice::ReadOnly))
        return {};
    QStringList folders;
    for (const QByteArray& folder : record.readAll().split('\0')) {
        if (!folder.isEmpty())
            folders.append(QFile::decodeName(folder));
    }
    return folders;
}

void appendToRecord(const QString& path, const QString& folder)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return;
    // Folder names may hold line breaks, never a NUL.
    const QByteArray entry = QFile::encodeName(folder) + '\0';
    [[maybe_unused]] const ssize_t written = ::write(descriptor, entry.constData(), size_t(entry.size()));
    ::close(descriptor);
}

// Everything `token` names: its staging files in the recorded folders and its copy folders.
int removeFilesOf(const QString& token, const QStringList& folders)
{
    int removed = 0;
    const QString marker = token + u'-';
    for (const QString& folder : folders) {
        forEachEntry(folder, [&](const QString& name) {
            if (name.startsWith(stagingPrefix) && name.contains(marker))
                removed += removeFile(folder + u'/' + name) ? 1 : 0;
        });
    }
    const QString temporary = ContainerPaths::privateTempDirectory();
    if (!temporary.isEmpty()) {
        forEachEntry(temporary, [&](const QString& name) {
            if (name.startsWith(copyFolderPrefix + marker))
                removed += removeCopyFolder(temporary + u'/' + name);
        });
    }
    return removed;
}

// A new token whose lock this program holds. The lock file is created exclusively, locked, and checked to still be
// there: a sweep that took the lock between the two steps has removed it, and another token is tried.
void takeToken(Owner& self)
{
    const QString folder = ownersFolder();
    for (int attempt = 0; !folder.isEmpty() && attempt < 8; ++attempt) {
        const QString token = newToken();
        const QString path = folder + u'/' + token + lockSuffix;
        const int descriptor
            = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0)
            continue;
        if (flockRetrying(descriptor, LOCK_EX) == 0 && namesSameFile(descriptor, path)) {
            self.token = token;
            self.folder = folder;
            self.lockDescriptor = descriptor;
            return;
        }
        ::close(descriptor);
    }
    // Without a lock a later start takes these files for abandoned; the program still works.
    self.token = newToken();
}

const QString& currentToken(Owner& self)
{
    if (self.token.isEmpty())
        takeToken(self);
    return self.token;
}

// The token of a lock file whose program no longer runs: its files, record and lock file go.
int sweepToken(const QString& folder, const QString& token)
{
    const QString lockPath = folder + u'/' + token + lockSuffix;
    const int descriptor = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return 0;
    int removed = 0;
    if (flockRetrying(descriptor, LOCK_EX | LOCK_NB) == 0 && namesSameFile(descriptor, lockPath)) {
        const QString recordPath = folder + u'/' + token + recordSuffix;
        removed = removeFilesOf(token, readRecord(recordPath));
        ::unlink(QFile::encodeName(recordPath).constData());
        ::unlink(QFile::encodeName(lockPath).constData());
    }
    ::close(descriptor);
    return removed;
}

// Copies named before tokens existed: "<UUID>.enc" and "encrypted-XXXXXX/<name>.enc" in the private temporary folder.
int sweepCopiesWithoutToken()
{
    static const QRegularExpression uuidCopy(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.enc$"));
    static const QRegularExpression copyFolder(QStringLiteral("^encrypted-[A-Za-z0-9]{6}$"));
    const QString temporary = ContainerPaths::privateTempDirectory();
    if (temporary.isEmpty())
        return 0;
    int removed = 0;
    forEachEntry(temporary, [&](const QString& name) {
        if (uuidCopy.match(name).hasMatch())
            removed += removeFile(temporary + u'/' + name) ? 1 : 0;
        else if (copyFolder.match(name).hasMatch())
            removed += removeCopyFolder(temporary + u'/' + name);
    });
    return removed;
}

} // namespace

QString OwnedTemporaryFiles::stagingPattern(const QString& folder, const QString& kind)
{
    Owner& self = owner();
    const std::lock_guard guard(self.mutex);
    const QString& token = currentToken(self);
    if (self.lockDescriptor >= 0 && !self.notedFolders.contains(folder)) {
        appendToRecord(self.folder + u'/' + token + recordSuffix, folder);
        self.notedFolders.insert(folder);
    }
    return folder + u'/' + stagingPrefix + kind + token + QStringLiteral("-XXXXXX");
}

QString OwnedTemporaryFiles::copyFolderPattern()
{
    const QString temporary = ContainerPaths::privateTempDirectory();
    if (temporary.isEmpty())
        return {};
    Owner& self = owner();
    const std::lock_guard guard(self.mutex);
    return temporary + u'/' + copyFolderPrefix + currentToken(self) + QStringLiteral("-XXXXXX");
}

void OwnedTemporaryFiles::removeOwn()
{
    Owner& self = owner();
    const std::lock_guard guard(self.mutex);
    if (self.token.isEmpty())
        return;
    removeFilesOf(self.token, QStringList(self.notedFolders.cbegin(), self.notedFolders.cend()));
    if (self.lockDescriptor >= 0) {
        ::unlink(QFile::encodeName(self.folder + u'/' + self.token + recordSuffix).constData());
        ::unlink(QFile::encodeName(self.folder + u'/' + self.token + lockSuffix).constData());
        ::close(self.lockDescriptor);
    }
    self.token.clear();
    self.folder.clear();
    self.lockDescriptor = -1;
    self.notedFolders.clear();
}

int OwnedTemporaryFiles::sweepAbandoned()
{
    QString own;
    {
        Owner& self = owner();
        const std::lock_guard guard(self.mutex);
        own = self.token;
    }
    int removed = sweepCopiesWithoutToken();
    const QString folder = ownersFolder();
    if (folder.isEmpty())
        return removed;
    forEachEntry(folder, [&](const QString& name) {
        if (!name.endsWith(lockSuffix))
            return;
        const QString token = name.chopped(lockSuffix.size());
        if (token != own)
            removed += sweepToken(folder, token);
    });
    return removed;
}

} // namespace tarnwick
