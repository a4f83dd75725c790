#pragma once

#include "core/revisions/revision_metadata.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>

namespace tarnwick {

// Thins out the revisions of one remote file through three operations the caller supplies.
class RevisionPruning {
public:
    using ShouldSkip = std::function<QCoro::Task<bool>(QString fileID)>;
    using ListRevisions = std::function<QCoro::Task<QList<RevisionMetadata>>(QString fileID)>;
    using DeleteRevision = std::function<QCoro::Task<void>(QString fileID, QString revisionID)>;

    // Strictly one step after another: skip when asked to, list, then delete the chosen revisions in order, one at
    // a time. Never fails: a failing check or listing ends the call, a failing deletion moves on to the next id.
    static QCoro::Task<void> prune(QString fileID, qint64 keepRecent, ShouldSkip shouldSkip,
        ListRevisions listRevisions, DeleteRevision deleteRevision);
};

} // namespace tarnwick
