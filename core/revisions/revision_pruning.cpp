#include "core/revisions/revision_pruning.h"

#include "core/revisions/revision_pruner.h"

namespace tarnwick {

QCoro::Task<void> RevisionPruning::prune(QString fileID, qint64 keepRecent, ShouldSkip shouldSkip,
    ListRevisions listRevisions, DeleteRevision deleteRevision)
{
    bool skip = true;
    try {
        QCoro::Task<bool> check = shouldSkip(fileID);
        skip = co_await std::move(check);
    } catch (...) {
        co_return;
    }
    if (skip)
        co_return;

    QList<RevisionMetadata> revisions;
    try {
        QCoro::Task<QList<RevisionMetadata>> listing = listRevisions(fileID);
        revisions = co_await std::move(listing);
    } catch (...) {
        co_return;
    }

    const QStringList doomed = RevisionPruner::revisionsToDelete(revisions, keepRecent);
    for (const QString& revisionID : doomed) {
        try {
            QCoro::Task<void> deletion = deleteRevision(fileID, revisionID);
            co_await std::move(deletion);
        } catch (...) {
            // One revision that cannot go must not keep the others.
        }
    }
}

} // namespace tarnwick
