#include "app/services/helper/login_item_controller.h"

#include <QPointer>

namespace tarnwick {

LoginItemController::LoginItemController(std::unique_ptr<LoginItemManaging> manager, QObject* parent)
    : QObject(parent)
    , m_manager(std::move(manager))
{
}

QCoro::Task<void> LoginItemController::refresh()
{
    QPointer<LoginItemController> self(this);
    const bool enabled = co_await m_manager->isEnabled();
    if (self)
        self->setRegistered(enabled);
}

QCoro::Task<bool> LoginItemController::setEnabled(bool enabled)
{
    QPointer<LoginItemController> self(this);
    const bool succeeded = co_await m_manager->setEnabled(enabled);
    if (self)
        self->setRegistered(succeeded ? enabled : self->m_isRegistered);
    co_return succeeded;
}

void LoginItemController::setRegistered(bool registered)
{
    m_isRegistered = registered;
    Q_EMIT isRegisteredChanged();
}

} // namespace tarnwick
