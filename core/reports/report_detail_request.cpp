#include "core/reports/report_detail_request.h"

#include "core/platform/notification_center.h"

namespace tarnwick {

void ReportDetailRequest::post(const QString& reportID)
{
    QVariantMap userInfo;
    if (!reportID.isEmpty())
        userInfo.insert(reportIDKey, reportID);
    NotificationCenter::defaultCenter().post(notificationName, userInfo);
}

std::optional<QString> ReportDetailRequest::reportID(const QVariantMap& userInfo)
{
    const QString id = userInfo.value(reportIDKey).toString();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

} // namespace tarnwick
