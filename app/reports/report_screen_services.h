#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace tarnwick {

class WindowOverlay;

// What the report screens reach outside their stores: the toast, the date-format preference and the opening of a
// link, so that tests can stand in for them.
struct ReportScreenServices {
    std::function<void(const QString& message, bool isSuccess, double seconds)> showToast;
    // The "app.dateFormat" style key ("YMD" when unset).
    std::function<QString()> dateFormat;
    std::function<void(const QUrl& url)> openURL;
    // Where the detail and the confirmation panels are shown over the whole window.
    WindowOverlay* overlay = nullptr;
    // Re-read the date format whenever a preference of this process changes.
    bool followsPreferenceChanges = true;

    static ReportScreenServices live();
};

} // namespace tarnwick
