/*
 * Static, stateless answers for the revision timeline's QML: each takes the newest-first id list
 * and the selection, and returns either an id to select, a yes/no about the list's ends, or a step
 * direction. The singleton object only exposes these to the engine. Stepping moves toward index 0
 * (newer) or the end (older) and stops at either end. Picking by scroll position compares each
 * card's midpoint with half the container height, so the card crossing the centre wins.
 */
#include "app/restore/timeline_navigation.h"

#include <cmath>
#include <limits>

namespace tarnwick {

TimelineNavigation* TimelineNavigation::create(QQmlEngine*, QJSEngine*)
{
    return new TimelineNavigation();
}

QString TimelineNavigation::newerId(const QStringList& ids, const QString& selected)
{
    if (ids.isEmpty())
        return QString();
    if (selected.isEmpty())
        return ids.first();
    const qsizetype index = ids.indexOf(selected);
    // An id absent from the list gives -1 and the newest gives 0, and both answer empty. For
    // example, ids [c, b, a] with b selected gives index 1, so c.
    return index > 0 ? ids.at(index - 1) : QString();
}

QString TimelineNavigation::olderId(const QStringList& ids, const QString& selected)
{
    if (ids.isEmpty())
        return QString();
    if (selected.isEmpty())
        return ids.last();
    const qsizetype index = ids.indexOf(selected);
    // The bound size - 1 excludes the oldest id. For example, ids [c, b, a] with b selected gives
    // index 1, so a; with a selected the answer is empty.
    return index >= 0 && index < ids.size() - 1 ? ids.at(index + 1) : QString();
}

bool TimelineNavigation::isAtNewest(const QStringList& ids, const QString& selected)
{
    // An empty selection is never at the newest, even when the list is empty.
    return !selected.isEmpty() && !ids.isEmpty() && ids.first() == selected;
}

bool TimelineNavigation::isAtOldest(const QStringList& ids, const QString& selected)
{
    // With no revisions, the timeline counts as at its oldest only while nothing is selected.
    if (ids.isEmpty())
        return selected.isEmpty();
    return ids.last() == selected;
}

QString TimelineNavigation::nearestId(const QVariantMap& positions, const QStringList& order, double containerHeight)
{
    // For example, a height of 400 puts the centre at 200.
    const double centre = containerHeight * 0.5;
    QString best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const QString& id : order) {
        const auto found = positions.constFind(id);
        if (found == positions.cend())
            continue;
        // A value that cannot convert reads as 0, measuring from the top. For example, with the
        // centre at 200, a card at 150 (distance 50) beats one at 260 (distance 60).
        const double distance = std::abs(found->toDouble() - centre);
        // NaN or infinite distances are skipped. Strict less-than keeps the earlier id on a tie.
        if (std::isfinite(distance) && distance < bestDistance) {
            bestDistance = distance;
            best = id;
        }
    }
    // Empty when no id in order has a finite position.
    return best;
}

TimelineNavigation::KeyAction TimelineNavigation::keyAction(int key, const QString& text)
{
    // Arrow key codes are checked before the text. The letters match exactly, so "J" or "K" give
    // None.
    if (key == Qt::Key_Down)
        return KeyAction::Older;
    if (key == Qt::Key_Up)
        return KeyAction::Newer;
    if (text == QLatin1String("k"))
        return KeyAction::Newer;
    if (text == QLatin1String("j"))
        return KeyAction::Older;
    return KeyAction::None;
}

} // namespace tarnwick
