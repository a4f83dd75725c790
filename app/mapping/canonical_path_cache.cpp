#include "app/mapping/canonical_path_cache.h"

#include <QDir>

namespace tarnwick {

CanonicalPathCache& CanonicalPathCache::shared()
{
    static CanonicalPathCache cache;
    return cache;
}

QString CanonicalPathCache::canonicalPath(const QString& path)
{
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
