#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tarnwick {

// The restore views' text helpers, for QML (the view model's own forms serve C++).
class RestoreFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    static RestoreFormat* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    Q_INVOKABLE static QString displayName(const QString& name, bool stripEncSuffix);
    Q_INVOKABLE static QString byteCount(double bytes);
    Q_INVOKABLE static QString itemCount(int count);
    Q_INVOKABLE static int wholePercent(double fraction);
};

} // namespace tarnwick
