#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tarnwick {

// Asks the main window, in this process, for the activity tab and, with a report's id, for that report's detail.
class ReportDetailRequest {
public:
    ReportDetailRequest() = delete;

    static inline const QString notificationName = QStringLiteral("showReportsTab");
    static inline const QString reportIDKey = QStringLiteral("reportID");

    // Posts the request on the default notification centre; an empty id asks for the tab alone.
    static void post(const QString& reportID = {});
    // The report a request names; nothing for the tab alone.
    static std::optional<QString> reportID(const QVariantMap& userInfo);
};

} // namespace tarnwick
