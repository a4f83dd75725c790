#pragma once

#include "app/services/auth/device_authenticator.h"

namespace tarnwick {

class InAppConfirmation;

// Asks polkit for the owner's password on the application's own action; where polkit, its agent or the action is
// not available, asks for the confirmation inside the application instead. Never grants by itself.
class SystemDeviceAuthenticator final : public DeviceAuthenticator {
public:
    explicit SystemDeviceAuthenticator(InAppConfirmation& fallback);

    QCoro::Task<bool> authenticate(QString reason) override;

private:
    InAppConfirmation& m_fallback;
};

} // namespace tarnwick
