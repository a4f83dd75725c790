/*
 * Builds the production services. Toasts go to the shared message manager, and the date style is
 * read from the preference on every call rather than once. Links open through the desktop's URL
 * handler, and panels go to the shared overlay. followsPreferenceChanges keeps its default.
 */
#include "app/reports/report_screen_services.h"

#include "app/services/messages/global_message_manager.h"
#include "app/services/messages/window_overlay.h"
#include "app/services/theme/date_formatting.h"

#include <QDesktopServices>

namespace tarnwick {

ReportScreenServices ReportScreenServices::live()
{
    ReportScreenServices services;
    services.showToast = [](const QString& message, bool isSuccess, double seconds) {
        GlobalMessageManager::shared().show(message, isSuccess, seconds);
    };
    services.dateFormat = [] { return dateFormatPreference(); };
    services.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    services.overlay = &WindowOverlay::shared();
    return services;
}

} // namespace tarnwick
