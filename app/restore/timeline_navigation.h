#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tarnwick {

// The revision timeline's choices, given the revision ids newest first and the selected id (empty: none). An
// empty answer means the selection stays as it is.
class TimelineNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    enum class KeyAction { None, Newer, Older };
    Q_ENUM(KeyAction)

    using QObject::QObject;
    static TimelineNavigation* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // Nothing selected: the newest; otherwise the one before the selection's first occurrence; never wraps.
    Q_INVOKABLE static QString newerId(const QStringList& ids, const QString& selected);
    // Nothing selected: the oldest; otherwise the one after the selection's first occurrence; never wraps.
    Q_INVOKABLE static QString olderId(const QStringList& ids, const QString& selected);
    Q_INVOKABLE static bool isAtNewest(const QStringList& ids, const QString& selected);
    Q_INVOKABLE static bool isAtOldest(const QStringList& ids, const QString& selected);
    // The id whose card midpoint is nearest half the height; on a tie the one met first in `order` stays.
    Q_INVOKABLE static QString nearestId(
        const QVariantMap& positions, const QStringList& order, double containerHeight);
    // Down arrow or "j": older; up arrow or "k": newer; anything else: none.
    Q_INVOKABLE static KeyAction keyAction(int key, const QString& text);
};

} // namespace tarnwick
