#include "app/services/messages/global_message_manager.h"

#include "app/services/app_exception_barrier.h"
#include "core/sleeper.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>

namespace tarnwick {

GlobalMessageManager& GlobalMessageManager::shared()
{
    static GlobalMessageManager* instance = [] {
        auto* manager = new GlobalMessageManager();
        if (QCoreApplication* app = QCoreApplication::instance(); app && manager->thread() != app->thread())
            manager->moveToThread(app->thread());
        return manager;
    }();
    return *instance;
}

GlobalMessageManager::GlobalMessageManager(QObject* parent)
    : QObject(parent)
{
}

void GlobalMessageManager::show(const QString& message, bool isSuccess, double duration)
{
    present(message, isSuccess, false, duration);
}

void GlobalMessageManager::showPartial(const QString& message, double duration)
{
    present(message, false, true, duration);
}

void GlobalMessageManager::present(const QString& message, bool isSuccess, bool isPartial, double duration)
{
    const quint64 generation = ++m_generation;
    m_message = message;
    Q_EMIT messageChanged();
    m_isSuccess = isSuccess;
    Q_EMIT isSuccessChanged();
    m_isPartial = isPartial;
    Q_EMIT isPartialChanged();
    setPresented(true);
    AppExceptionBarrier::detach(dismissAfter(duration, generation), QStringLiteral("[GlobalMessageManager]"),
        QStringLiteral("Dismissing a message"));
}

void GlobalMessageManager::dismiss()
{
    ++m_generation;
    setPresented(false);
}

QCoro::Task<void> GlobalMessageManager::dismissAfter(double seconds, quint64 generation)
{
    QPointer<GlobalMessageManager> self(this);
    co_await Sleeper::shared().sleep(std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000.0)));
    if (!self || self->m_generation != generation)
        co_return;
    self->setPresented(false);
}

void GlobalMessageManager::setPresented(bool presented)
{
    m_isPresented = presented;
    Q_EMIT isPresentedChanged();
}

} // namespace tarnwick
