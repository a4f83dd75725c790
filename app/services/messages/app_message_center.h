#pragma once

#include "app/services/messages/app_message.h"

#include <QCoroTask>
#include <QObject>

#include <deque>
#include <optional>

namespace tarnwick {

// A first-in, first-out queue of banners over the main window: one at a time, each for its own duration, with a
// short gap between two. Main thread only.
class AppMessageCenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY currentChanged)
    Q_PROPERTY(QString currentText READ currentText NOTIFY currentChanged)
    Q_PROPERTY(int currentLevel READ currentLevel NOTIFY currentChanged)
public:
    static AppMessageCenter& shared();

    static constexpr double gapSeconds = 0.15;

    explicit AppMessageCenter(QObject* parent = nullptr);

    // Queues the banner; returns once `duration` has passed, whether or not the banner has been shown yet.
    QCoro::Task<void> show(QString text, AppMessageLevel level, double duration);

    const std::optional<AppMessage>& current() const { return m_current; }
    bool hasCurrent() const { return m_current.has_value(); }
    QString currentText() const { return m_current ? m_current->text : QString(); }
    int currentLevel() const { return m_current ? static_cast<int>(m_current->level) : 0; }

Q_SIGNALS:
    void currentChanged();

private:
    QCoro::Task<void> showLoop();
    void setCurrent(std::optional<AppMessage> message);

    std::deque<AppMessage> m_queue;
    std::optional<AppMessage> m_current;
    bool m_showing = false;
};

} // namespace tarnwick
