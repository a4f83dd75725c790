#pragma once

#include <QString>

namespace tarnwick {

class LoginItemManager {
public:
    LoginItemManager() = delete;

    // Registers (or unregisters) the login item synchronously; true on success. Writes no preference, logs nothing.
    static bool setRegistered(const QString& identifier, bool enabled);
};

} // namespace tarnwick
