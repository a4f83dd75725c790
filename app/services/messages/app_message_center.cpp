#include "app/services/messages/app_message_center.h"

#include "app/services/app_exception_barrier.h"
#include "core/sleeper.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>

namespace tarnwick {

namespace {
std::chrono::milliseconds toDuration(double seconds)
{
    return std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0));
}
} // namespace

AppMessageCenter& AppMessageCenter::shared()
{
    static AppMessageCenter* instance = [] {
        auto* center = new AppMessageCenter();
        if (QCoreApplication* app = QCoreApplication::instance(); app && center->thread() != app->thread())
            center->moveToThread(app->thread());
        return center;
    }();
    return *instance;
}

AppMessageCenter::AppMessageCenter(QObject* parent)
    : QObject(parent)
{
}

QCoro::Task<void> AppMessageCenter::show(QString text, AppMessageLevel level, double duration)
{
    m_queue.push_back(AppMessage { QUuid::createUuid(), std::move(text), level, duration });
    if (!m_showing) {
        m_showing = true;
        AppExceptionBarrier::detach(
            showLoop(), QStringLiteral("[AppMessageCenter]"), QStringLiteral("Showing queued messages"));
    }
    co_await Sleeper::shared().sleep(toDuration(duration));
}

QCoro::Task<void> AppMessageCenter::showLoop()
{
    QPointer<AppMessageCenter> self(this);
    try {
        while (self && !self->m_queue.empty()) {
            AppMessage message = self->m_queue.front();
            self->m_queue.pop_front();
            self->setCurrent(message);
            co_await Sleeper::shared().sleep(toDuration(message.duration));
            if (!self)
                co_return;
            self->setCurrent(std::nullopt);
            co_await Sleeper::shared().sleep(toDuration(gapSeconds));
        }
    } catch (...) {
        // The next message starts a new loop instead of queueing behind this dead one for ever.
        if (self)
            self->m_showing = false;
        throw;
    }
    if (self)
        self->m_showing = false;
}

void AppMessageCenter::setCurrent(std::optional<AppMessage> message)
{
    m_current = std::move(message);
    Q_EMIT currentChanged();
}

} // namespace tarnwick
