#include "app/restore/file_revision_hash.h"

#include <QHashFunctions>

namespace tarnwick {

size_t qHash(const FileRevision& revision, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, revision.id);
    seed = combine(seed, revision.modifiedTime.has_value());
    if (revision.modifiedTime)
        seed = combine(seed, *revision.modifiedTime);
    seed = combine(seed, revision.size.has_value());
    if (revision.size)
        seed = combine(seed, *revision.size);
    seed = combine(seed, revision.originalFilename.has_value());
    if (revision.originalFilename)
        seed = combine(seed, *revision.originalFilename);
    return seed;
}

} // namespace tarnwick
