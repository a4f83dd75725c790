#pragma once

#include <QCache>
#include <QString>

#include <mutex>

namespace tarnwick {

// The canonical form of local paths, the key of every local file and folder: a leading "~" expanded to the home
// folder, then "." and empty components removed, ".." applied and any trailing slash dropped. Results are cached
// by input string; the cache may drop any entry at any time.
class CanonicalPathCache {
public:
    static constexpr int countLimit = 500;

    static CanonicalPathCache& shared();

    QString canonicalPath(const QString& path);
    bool contains(const QString& path) const;

    // The uncached computation.
    static QString canonicalize(const QString& path);

private:
    mutable std::mutex m_mutex;
    QCache<QString, QString> m_cache { countLimit };
};

} // namespace tarnwick
