#include "core/revisions/revision_pruner.h"

#include "core/reference_date.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

namespace tarnwick {

QDateTime RevisionPruner::parseRevisionDate(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d+))?(Z|([+-])(\\d{2}):(\\d{2}))$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return {};
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QString fraction = match.captured(7);
    const int milliseconds = fraction.isEmpty() ? 0 : fraction.left(3).leftJustified(3, u'0').toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), milliseconds);
    if (!date.isValid() || !time.isValid())
        return {};
    int offsetSeconds = 0;
    if (match.captured(8) != u"Z") {
        const int hours = match.captured(10).toInt();
        const int minutes = match.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return {};
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.captured(9) == u"-" ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSeconds);
}

QStringList RevisionPruner::revisionsToDelete(const QList<RevisionMetadata>& revisions, qint64 keepRecent)
{
    if (keepRecent <= 0)
        return {};

    struct Dated {
        qint64 msecs;
        qsizetype index;
    };
    const qint64 distantPast = ReferenceDate::distantPast().toMSecsSinceEpoch();
    QList<Dated> order;
    order.reserve(revisions.size());
    for (qsizetype i = 0; i < revisions.size(); ++i) {
        const QDateTime date = revisions[i].modifiedTime ? parseRevisionDate(*revisions[i].modifiedTime) : QDateTime();
        order.append({ date.isValid() ? date.toMSecsSinceEpoch() : distantPast, i });
    }
    std::stable_sort(order.begin(), order.end(), [](const Dated& a, const Dated& b) { return a.msecs > b.msecs; });

    QSet<QString> keep;
    for (qsizetype i = 0; i < order.size() && i < keepRecent; ++i)
        keep.insert(revisions[order[i].index].id);
    for (const RevisionMetadata& revision : revisions) {
        if (revision.keepForever)
            keep.insert(revision.id);
    }

    QStringList doomed;
    for (const RevisionMetadata& revision : revisions) {
        if (!keep.contains(revision.id))
            doomed.append(revision.id);
    }
    return doomed;
}

} // namespace tarnwick
