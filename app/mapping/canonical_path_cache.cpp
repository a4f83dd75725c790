#include "app/mapping/canonical_path_cache.h"

#include <QDir>

namespace tarnwick {

CanonicalPathCache& CanonicalPathCache::shared()
{
    static CanonicalPathCache cache;
    return cache;
}

namespace {

// Whether cleaning would leave the path as it is: no "~" to expand, and no empty, "." or ".." component after an
// optional leading "/". Most paths are already clean (a directory walk builds them so), and answering them without
// the cache keeps a large walk from churning it.
bool isAlreadyClean(const QString& path)
{
    if (path.isEmpty() || path.front() == u'~')
        return false;
    qsizetype start = path.front() == u'/' ? 1 : 0;
    while (true) {
        qsizetype end = path.indexOf(u'/', start);
        if (end < 0)
            end = path.size();
        const qsizetype length = end - start;
        if (length == 0)
            return false;
        if (path[start] == u'.' && (length == 1 || (length == 2 && path[start + 1] == u'.')))
            return false;
        if (end == path.size())
            return true;
        start = end + 1;
    }
}

} // namespace

QString CanonicalPathCache::canonicalPath(const QString& path)
{
    if (isAlreadyClean(path))
        return path;
    {
        std::lock_guard lock(m_mutex);
        if (const QString* cached = m_cache.object(path))
            return *cached;
    }
    // Two threads missing on one input both compute the same value; the second insert just replaces the first.
    QString result = canonicalize(path);
    std::lock_guard lock(m_mutex);
    m_cache.insert(path, new QString(result));
    return result;
}

bool CanonicalPathCache::contains(const QString& path) const
{
    std::lock_guard lock(m_mutex);
    return m_cache.contains(path);
}

QString CanonicalPathCache::canonicalize(const QString& path)
{
    QString expanded = path;
    if (path == u"~" || path.startsWith(u"~/"))
        expanded = QDir::homePath() + path.mid(1);
    if (expanded.isEmpty())
        return expanded;
    return QDir::cleanPath(expanded);
}

} // namespace tarnwick
