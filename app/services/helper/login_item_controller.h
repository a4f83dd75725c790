#pragma once

#include "app/services/helper/login_item_managing.h"

#include <QObject>

#include <memory>

namespace tarnwick {

// The login item's registration as a settings toggle binds to it. Main thread.
class LoginItemController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY isRegisteredChanged)
public:
    explicit LoginItemController(std::unique_ptr<LoginItemManaging> manager, QObject* parent = nullptr);

    bool isRegistered() const { return m_isRegistered; }

    QCoro::Task<void> refresh();
    // A failed change still announces the (unchanged) state, so a toggle springs back.
    QCoro::Task<bool> setEnabled(bool enabled);

Q_SIGNALS:
    void isRegisteredChanged();

private:
    void setRegistered(bool registered);

    bool m_isRegistered = false;
    std::unique_ptr<LoginItemManaging> m_manager;
};

} // namespace tarnwick
