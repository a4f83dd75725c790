#include "app/services/helper/login_item_manager.h"

#include "app/services/helper/login_item_service.h"

namespace tarnwick {

bool LoginItemManager::setRegistered(const QString& identifier, bool enabled)
{
    const LoginItemService service = LoginItemService::forIdentifier(identifier);
    try {
        if (enabled)
            service.registerService();
        else
            service.unregisterService();
        return true;
    } catch (const LoginItemError&) {
        return false;
    }
}

} // namespace tarnwick
