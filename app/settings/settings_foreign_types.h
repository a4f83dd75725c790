#pragma once

#include "app/services/auth/in_app_confirmation.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// The owner's confirmation inside the window, known to QML under its own name.
struct InAppConfirmationForeign {
    Q_GADGET
    QML_FOREIGN(tarnwick::InAppConfirmation)
    QML_NAMED_ELEMENT(InAppConfirmation)
    QML_UNCREATABLE("the process has one, InAppConfirmation::shared()")
};

} // namespace tarnwick
