#include "core/mapping_key.h"

#include <QDir>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace tarnwick {

namespace {

QString homeOf(const QString& user)
{
    if (user.isEmpty())
        return QDir::homePath();
    const QByteArray name = user.toLocal8Bit();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return QFile::decodeName(found->pw_dir);
}

// "~" and "~user" at the start, as far as the first "/"; an unknown user is left as written.
QString expandTilde(const QString& path)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString home = homeOf(user);
    if (home.isEmpty())
        return path;
    return home + (slash < 0 ? QString() : path.mid(slash));
}

// Relative paths keep their ".." components: there is nothing to resolve them against.
QString standardize(const QString& path)
{
    if (path.isEmpty())
        return path;
    if (path.startsWith(u'/'))
        return QDir::cleanPath(path);
    QStringList kept;
    for (const QString& component : path.split(u'/', Qt::SkipEmptyParts)) {
        if (component != u".")
            kept.append(component);
    }
    return kept.join(u'/');
}

} // namespace

QString MappingKey::normalize(const QString& path)
{
    QString result = standardize(expandTilde(path));
    if (result.size() >= 2 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

QString MappingKey::key(
    const QString& path, const std::optional<QString>& rootPath, const std::optional<QString>& vaultID)
{
    const QString p = normalize(path);
    if (!rootPath)
        return p;
    const QString r = normalize(*rootPath);
    if (p == r)
        return vaultID ? *vaultID + QStringLiteral("::.") : QStringLiteral(".");
    if (p.startsWith(r + u'/')) {
        const QString rest = p.mid(r.size() + 1);
        return vaultID ? *vaultID + QStringLiteral("::") + rest : rest;
    }
    if (!vaultID || vaultID->isEmpty())
        return p;
    return *vaultID + QStringLiteral("::") + p;
}

} // namespace tarnwick
