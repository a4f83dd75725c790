#include "app/services/helper/login_item_manager.h"

#include "app/services/helper/login_item_service.h"

namespace tarnwick {

bool LoginItemManager::setRegistered(const QString& identifier, bool enabled)
{
    return LoginItemService::forIdentifier(identifier).setRegistered(enabled);
}

} // namespace tarnwick
