#pragma once

#include "app/services/helper/login_item_managing.h"
#include "app/services/helper/login_item_service.h"

#include <QLatin1String>
#include <QString>

namespace tarnwick {

// The login item of one program through its autostart entry; the file work runs off the calling thread.
// A successful change is remembered under "app.launchAtLogin".
class DefaultLoginItemManager final : public LoginItemManaging {
public:
    static constexpr QLatin1String launchAtLoginKey { "app.launchAtLogin" };

    explicit DefaultLoginItemManager(QString bundleIdentifier);
    // Tests hand in the service to drive.
    explicit DefaultLoginItemManager(LoginItemService service);

    const QString& bundleIdentifier() const { return m_service.identifier(); }

    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<bool> setEnabled(bool enabled) override;

    LoginItemService::Status status() const { return m_service.status(); }

private:
    LoginItemService m_service;
};

} // namespace tarnwick
