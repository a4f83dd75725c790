#include "app/services/auth/system_device_authenticator.h"

#include "app/services/app_logger.h"
#include "app/services/auth/in_app_confirmation.h"
#include "app/services/auth/polkit_authority.h"

namespace tarnwick {

namespace {

DeviceAuthenticator* testAuthenticator = nullptr;

} // namespace

DeviceAuthenticator& DeviceAuthenticator::shared()
{
    if (testAuthenticator)
        return *testAuthenticator;
    static SystemDeviceAuthenticator* authenticator = new SystemDeviceAuthenticator(InAppConfirmation::shared());
    return *authenticator;
}

void DeviceAuthenticator::setSharedForTesting(DeviceAuthenticator* authenticator)
{
    testAuthenticator = authenticator;
}

SystemDeviceAuthenticator::SystemDeviceAuthenticator(InAppConfirmation& fallback)
    : m_fallback(fallback)
{
}

QCoro::Task<bool> SystemDeviceAuthenticator::authenticate(QString reason)
{
    const QString message = QStringLiteral("Authentication is required to ") + reason + u'.';
    auto checking = PolkitAuthority::checkAuthorization(QString::fromLatin1(PolkitAuthority::ownerActionID), message);
    const PolkitAuthority::Answer answer = co_await std::move(checking);
    if (answer == PolkitAuthority::Answer::authorized)
        co_return true;
    if (answer == PolkitAuthority::Answer::notAuthorized)
        co_return false;
    AppLogger::log(QStringLiteral("[DeviceAuthenticator] System authentication unavailable; asking in the window"),
        LogLevel::Info);
    auto asking = m_fallback.ask(std::move(reason));
    co_return co_await std::move(asking);
}

} // namespace tarnwick
