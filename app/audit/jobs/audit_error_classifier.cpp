#include "app/audit/jobs/audit_error_classifier.h"

#include "app/audit/jobs/backup_audit_report_generation_error.h"
#include "app/engine/errors/http_status_error.h"
#include "app/services/errors/network_request_error.h"

namespace tarnwick {

namespace {

std::optional<AuditErrorDisposition> byStatus(int status)
{
    if (status == 401)
        return AuditErrorDisposition::fatal;
    if (status == 429 || status == 500 || status == 502 || status == 503 || status == 504)
        return AuditErrorDisposition::retryable;
    if (status >= 400 && status <= 499)
        return AuditErrorDisposition::skip;
    return std::nullopt;
}

AuditErrorDisposition classifyError(const Error& error)
{
    if (const auto* own = dynamic_cast<const BackupAuditReportGenerationError*>(&error)) {
        switch (own->errorCase()) {
        case BackupAuditReportGenerationError::Case::cancelled:
            return AuditErrorDisposition::fatal;
        case BackupAuditReportGenerationError::Case::timedOut:
            return AuditErrorDisposition::skip;
        case BackupAuditReportGenerationError::Case::sliceElapsed:
        case BackupAuditReportGenerationError::Case::backupInProgress:
            return AuditErrorDisposition::retryable;
        }
    }
    if (dynamic_cast<const TaskCancellationError*>(&error))
        return AuditErrorDisposition::retryable;
    // Transport failures below HTTP (no network, host, connection or time) come back on their own.
    if (dynamic_cast<const NetworkRequestError*>(&error))
        return AuditErrorDisposition::retryable;
    if (const std::optional<int> status = AuditErrorClassifier::httpStatus(error)) {
        if (const std::optional<AuditErrorDisposition> disposition = byStatus(*status))
            return *disposition;
    }
    if (error.domain().contains(QStringLiteral("Tarnwick")))
        return error.code() == 401 ? AuditErrorDisposition::fatal : AuditErrorDisposition::retryable;
    return AuditErrorDisposition::retryable;
}

} // namespace

std::optional<int> AuditErrorClassifier::httpStatus(const Error& error)
{
    if (const std::optional<int> status = HTTPStatusError::statusOf(error))
        return status;
    return HTTPStatusError::integerEntry(error, QStringLiteral("statusCode"));
}

AuditErrorDisposition AuditErrorClassifier::classify(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Error& thrown) {
        return classifyError(thrown);
    } catch (...) {
    }
    return AuditErrorDisposition::retryable;
}

bool AuditErrorClassifier::isPermanentProviderAnswer(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Error& thrown) {
        const std::optional<int> status = httpStatus(thrown);
        return status && *status >= 400 && *status <= 499 && *status != 401 && *status != 429;
    } catch (...) {
    }
    return false;
}

} // namespace tarnwick
