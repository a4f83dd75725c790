#include "app/shell/hold_to_confirm_controller.h"

#include "app/shell/progress_math.h"
#include "core/clock.h"

namespace tarnwick {

HoldToConfirmController::HoldToConfirmController(QObject* parent)
    : QObject(parent)
{
    m_timer.setInterval(1000 / 60);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &HoldToConfirmController::tick);
}

void HoldToConfirmController::setDuration(double duration)
{
    if (duration == m_duration)
        return;
    m_duration = duration;
    Q_EMIT durationChanged();
}

void HoldToConfirmController::setDisabled(bool disabled)
{
    if (disabled == m_isDisabled)
        return;
    m_isDisabled = disabled;
    if (disabled && m_isPressing)
        cancelPress();
    Q_EMIT isDisabledChanged();
}

QString HoldToConfirmController::accessibilityLabel() const
{
    return m_triggerSent ? QStringLiteral("Confirmed") : QStringLiteral("Hold to confirm");
}

QDateTime HoldToConfirmController::now() const
{
    return (m_clock ? *m_clock : Clock::shared()).now();
}

void HoldToConfirmController::press()
{
    if (!m_isPressing && !m_isDisabled)
        startPress();
}

void HoldToConfirmController::release()
{
    if (m_triggerSent)
        finishAfterTrigger();
    else
        cancelPress();
}

void HoldToConfirmController::pointerExited()
{
    cancelPress();
}

void HoldToConfirmController::startPress()
{
    if (m_triggerSent)
        return;
    m_isPressing = true;
    m_startDate = now();
    m_progress = 0;
    m_timer.start();
    Q_EMIT stateChanged();
}

void HoldToConfirmController::tick()
{
    if (!m_isPressing || m_triggerSent || !m_startDate)
        return;
    const double elapsed = double(m_startDate->msecsTo(now())) / 1000.0;
    // A zero or negative duration confirms at once rather than dividing by zero.
    m_progress = m_duration > 0 ? ProgressMath::clampedFraction(elapsed, m_duration) : 1.0;
    if (m_progress >= 1) {
        m_triggerSent = true;
        Q_EMIT stateChanged();
        Q_EMIT confirmed();
        finishAfterTrigger();
        return;
    }
    Q_EMIT stateChanged();
}

void HoldToConfirmController::finishAfterTrigger()
{
    m_timer.stop();
    m_isPressing = false;
    Q_EMIT stateChanged();
}

void HoldToConfirmController::cancelPress()
{
    m_timer.stop();
    m_isPressing = false;
    m_triggerSent = false;
    m_progress = 0;
    m_startDate.reset();
    Q_EMIT stateChanged();
}

} // namespace tarnwick
