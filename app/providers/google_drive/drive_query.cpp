#include "app/providers/google_drive/drive_query.h"

#include "app/providers/google_drive/drive_endpoint.h"

namespace tarnwick {

QString DriveQuery::literal(const QString& text)
{
    QString escaped = text;
    // Backslashes first, or the ones added for apostrophes would be doubled again.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}

QString DriveQuery::inParents(const QString& id)
{
    return literal(id) + QStringLiteral(" in parents");
}

QString DriveQuery::folderNamed(const QString& name)
{
    return QStringLiteral("mimeType = ") + literal(DriveEndpoint::folderMimeType) + QStringLiteral(" and name = ")
        + literal(name) + QStringLiteral(" and trashed = false");
}

QString DriveQuery::itemNamed(const QString& name)
{
    return QStringLiteral("name = ") + literal(name) + QStringLiteral(" and trashed = false");
}

} // namespace tarnwick
