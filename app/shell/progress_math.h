#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tarnwick {

// Fractions and whole percentages for progress views. A zero total, NaN or infinity never reaches an integer
// conversion: such input counts as no progress.
class ProgressMath : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Progress)
    QML_SINGLETON
public:
    using QObject::QObject;
    static ProgressMath* create(QQmlEngine* engine, QJSEngine* scriptEngine);

    // value / total clamped to 0…1; 0 when either is not a finite number or total is not positive.
    Q_INVOKABLE static double clampedFraction(double value, double total);
    // A fraction clamped to 0…1; 0 for NaN, 1 for +infinity.
    Q_INVOKABLE static double clampedUnit(double fraction);
    // The whole percentage (truncated) of a fraction, 0…100.
    Q_INVOKABLE static int wholePercent(double fraction);
    // The displayed value of a bar that never moves back: max(displayed, value clamped to 0…total).
    Q_INVOKABLE static double forwardOnly(double displayed, double value, double total);
};

} // namespace tarnwick
