#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tarnwick {

class Clock;

// The state of a hold-to-confirm button: pressing starts filling a bar; holding for `duration` seconds runs the
// action once; releasing early or leaving the button empties it. Ticks 60 times a second; time comes from the
// shared clock so tests can move it.
class HoldToConfirmController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double duration READ duration WRITE setDuration NOTIFY durationChanged)
    Q_PROPERTY(bool isDisabled READ isDisabled WRITE setDisabled NOTIFY isDisabledChanged)
    Q_PROPERTY(bool isPressing READ isPressing NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY stateChanged)
    Q_PROPERTY(bool triggerSent READ triggerSent NOTIFY stateChanged)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY stateChanged)
public:
    explicit HoldToConfirmController(QObject* parent = nullptr);

    double duration() const { return m_duration; }
    void setDuration(double duration);
    bool isDisabled() const { return m_isDisabled; }
    void setDisabled(bool disabled);
    bool isPressing() const { return m_isPressing; }
    double progress() const { return m_progress; }
    bool triggerSent() const { return m_triggerSent; }
    QString accessibilityLabel() const;

    // The mouse went down (or moved while down) on the button.
    Q_INVOKABLE void press();
    // The mouse went up.
    Q_INVOKABLE void release();
    // The pointer left the button.
    Q_INVOKABLE void pointerExited();
    // One timer step; public so tests can step without waiting.
    Q_INVOKABLE void tick();

    void setClockForTesting(Clock* clock) { m_clock = clock; }

Q_SIGNALS:
    void durationChanged();
    void isDisabledChanged();
    void stateChanged();
    void confirmed();

private:
    void startPress();
    void finishAfterTrigger();
    void cancelPress();
    QDateTime now() const;

    double m_duration = 1.0;
    bool m_isDisabled = false;
    bool m_isPressing = false;
    double m_progress = 0;
    bool m_triggerSent = false;
    std::optional<QDateTime> m_startDate;
    QTimer m_timer;
    Clock* m_clock = nullptr;
};

} // namespace tarnwick
