#pragma once

#include <QCoroTask>
#include <QString>

namespace tarnwick {

// Asks whether the person at this computer is its owner before a sensitive step (advanced overrides, disconnecting
// an account, turning encryption off). Never answers yes by itself: a refused, cancelled or failed check is false.
class DeviceAuthenticator {
public:
    virtual ~DeviceAuthenticator() = default;

    // `reason` completes "Authentication is required to …" (for example "disable your encryption settings").
    virtual QCoro::Task<bool> authenticate(QString reason) = 0;

    // The application's authenticator (SystemDeviceAuthenticator), created on first use on the main thread.
    static DeviceAuthenticator& shared();
    // Tests only; nullptr restores the application's own.
    static void setSharedForTesting(DeviceAuthenticator* authenticator);
};

} // namespace tarnwick
