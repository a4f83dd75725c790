#include "app/audit/jobs/audit_connection_wait.h"

#include "app/audit/audit_report_wording.h"
#include "app/audit/settings/audit_report_settings.h"
#include "app/services/app_logger.h"

#include <atomic>

namespace tarnwick {

namespace {

std::atomic<bool> waiting { false };

} // namespace

bool AuditConnectionWait::isWaiting()
{
    return waiting.load();
}

void AuditConnectionWait::begin()
{
    if (waiting.exchange(true))
        return;
    const QString reason = AuditReportWording::connectionDeferralReason();
    AuditReportSettings::setLastDeferredReason(reason);
    AuditReportSettings::postGenerationChanged();
    AppLogger::log(QStringLiteral("[AuditReport] Scheduled run deferred: ") + reason, LogLevel::Info);
}

bool AuditConnectionWait::end()
{
    const bool wasWaiting = waiting.exchange(false);
    if (AuditReportSettings::lastDeferredReason() == AuditReportWording::connectionDeferralReason()) {
        AuditReportSettings::setLastDeferredReason(std::nullopt);
        AuditReportSettings::postGenerationChanged();
    }
    return wasWaiting;
}

} // namespace tarnwick
