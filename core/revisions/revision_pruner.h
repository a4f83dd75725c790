#pragma once

#include "core/revisions/revision_metadata.h"

#include <QDateTime>
#include <QList>
#include <QStringList>

namespace tarnwick {

// Which revisions of one file to delete: all but the `keepRecent` newest and those marked keep-forever.
class RevisionPruner {
public:
    // Ids in input order. Nothing when keepRecent is 0 or below. Undated revisions (or ones whose time does not
    // parse) count as oldest; revisions with equal dates keep their input order; revisions sharing an id share a fate.
    static QStringList revisionsToDelete(const QList<RevisionMetadata>& revisions, qint64 keepRecent);

    // "2024-05-01T10:20:30Z", with or without a fraction of the second, "Z" or an offset with a colon; an invalid
    // date otherwise.
    static QDateTime parseRevisionDate(const QString& text);
};

} // namespace tarnwick
