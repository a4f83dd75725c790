#pragma once

#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/services/theme/theme_manager.h"

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// The services' observable models, known to QML under their own names.
struct GlobalMessageManagerForeign {
    Q_GADGET
    QML_FOREIGN(tarnwick::GlobalMessageManager)
    QML_NAMED_ELEMENT(GlobalMessageManager)
    QML_UNCREATABLE("the process has one, GlobalMessageManager::shared()")
};

struct WindowOverlayForeign {
    Q_GADGET
    QML_FOREIGN(tarnwick::WindowOverlay)
    QML_NAMED_ELEMENT(WindowOverlay)
    QML_UNCREATABLE("the process has one, WindowOverlay::shared()")
};

struct ThemeManagerForeign {
    Q_GADGET
    QML_FOREIGN(tarnwick::ThemeManager)
    QML_NAMED_ELEMENT(ThemeManager)
    QML_UNCREATABLE("the process has one, ThemeManager::shared()")
};

} // namespace tarnwick
