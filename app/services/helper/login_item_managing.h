#pragma once

#include <QCoroTask>

namespace tarnwick {

// Registration of one login item, as the settings screens and the update refresh use it.
class LoginItemManaging {
public:
    virtual ~LoginItemManaging() = default;
    virtual QCoro::Task<bool> isEnabled() = 0;
    // true when the change succeeded.
    virtual QCoro::Task<bool> setEnabled(bool enabled) = 0;
};

} // namespace tarnwick
