#include "core/revisions/revision_pruning.h"

#include "core/revisions/revision_pruner.h"

namespace tarnwick {

QCoro::Task<void> RevisionPruning::prune(QString fileID, qint64 keepRecent, ShouldSkip shouldSkip,
    ListRevisions listRevisions, DeleteRevision deleteRevision)
{
    bool skip = true;
    try {
        skip = co_await shouldSkip(fileID);
    } catch (...) {
        co_return;
    }
    if (skip)
        co_return;

    QList<RevisionMetadata> revisions;
    try {
        revisions = co_await listRevisions(fileID);
    } catch (...) {
        co_return;
    }

    const QStringList doomed = RevisionPruner::revisionsToDelete(revisions, keepRecent);
    for (const QString& revisionID : doomed) {
        try {
            co_await deleteRevision(fileID, revisionID);
        } catch (...) {
            // One revision that cannot go must not keep the others.
        }
    }
}

} // namespace tarnwick
