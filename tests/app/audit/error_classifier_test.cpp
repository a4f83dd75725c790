#include "app/audit/jobs/audit_error_classifier.h"
#include "app/audit/jobs/backup_audit_report_generation_error.h"
#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/make_tarnwick_error.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/services/errors/network_request_error.h"
#include "core/storage/storage_error.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarnwick;
using Disposition = AuditErrorDisposition;
using Own = BackupAuditReportGenerationError::Case;

namespace {

std::exception_ptr withInfo(const char* domain, int code, QVariantMap info)
{
    return std::make_exception_ptr(Error(QString::fromLatin1(domain), code, QStringLiteral("e"), nullptr, info));
}

} // namespace

TEST(AuditErrorClassifier, EveryFailureHasOneDisposition)
{
    struct Case {
        const char* label;
        std::exception_ptr error;
        Disposition expected;
    };
    const std::vector<Case> cases = {
        { "cancel request", std::make_exception_ptr(BackupAuditReportGenerationError(Own::cancelled)),
            Disposition::fatal },
        { "time limit", std::make_exception_ptr(BackupAuditReportGenerationError(Own::timedOut)), Disposition::skip },
        { "slice", std::make_exception_ptr(BackupAuditReportGenerationError(Own::sliceElapsed)),
            Disposition::retryable },
        { "backup", std::make_exception_ptr(BackupAuditReportGenerationError(Own::backupInProgress)),
            Disposition::retryable },
        { "task cancelled", std::make_exception_ptr(TaskCancellationError()), Disposition::retryable },
        { "timed-out request", std::make_exception_ptr(NetworkRequestError(NetworkRequestError::timedOut, {})),
            Disposition::retryable },
        { "unknown transport failure", std::make_exception_ptr(NetworkRequestError(NetworkRequestError::unknown, {})),
            Disposition::retryable },
        { "429", std::make_exception_ptr(HTTPStatusError(429)), Disposition::retryable },
        { "503", std::make_exception_ptr(HTTPStatusError(503)), Disposition::retryable },
        { "404", std::make_exception_ptr(HTTPStatusError(404)), Disposition::skip },
        { "409", std::make_exception_ptr(HTTPStatusError(409)), Disposition::skip },
        // A refusal for one file gives that file up; asking again every minute would change nothing.
        { "403", std::make_exception_ptr(HTTPStatusError(403)), Disposition::skip },
        { "401", std::make_exception_ptr(HTTPStatusError(401)), Disposition::fatal },
        { "501 falls through", std::make_exception_ptr(HTTPStatusError(501)), Disposition::retryable },
        { "status as text is absent", withInfo("X", 0, { { QStringLiteral("httpStatus"), QStringLiteral("404") } }),
            Disposition::retryable },
        { "statusCode entry", withInfo("X", 0, { { QStringLiteral("statusCode"), 410 } }), Disposition::skip },
        { "Tarnwick 401", std::make_exception_ptr(makeTarnwickError(TarnwickErrorCode::unauthorized, {})),
            Disposition::fatal },
        { "Tarnwick 500", withInfo("Tarnwick", 500, {}), Disposition::retryable },
        // The drivers' own errors say which answer they stand for.
        { "StorageError not found", std::make_exception_ptr(StorageError::notFound()), Disposition::skip },
        { "StorageError forbidden", std::make_exception_ptr(StorageError::forbidden()), Disposition::skip },
        { "TarnwickError from 404", std::make_exception_ptr(TarnwickError::from(404, std::nullopt)),
            Disposition::skip },
        { "TarnwickError from 403", std::make_exception_ptr(TarnwickError::from(403, std::nullopt)),
            Disposition::skip },
        { "TarnwickError from 401", std::make_exception_ptr(TarnwickError::from(401, std::nullopt)),
            Disposition::fatal },
        { "TarnwickError from 400", std::make_exception_ptr(TarnwickError::from(400, std::nullopt)),
            Disposition::skip },
        { "TarnwickError from 418", std::make_exception_ptr(TarnwickError::from(418, std::nullopt)),
            Disposition::skip },
        { "TarnwickError from 503", std::make_exception_ptr(TarnwickError::from(503, std::nullopt)),
            Disposition::retryable },
        { "TarnwickError from 429", std::make_exception_ptr(TarnwickError::from(429, std::nullopt)),
            Disposition::retryable },
        { "TarnwickError network", std::make_exception_ptr(TarnwickError::from(-1, std::nullopt)),
            Disposition::retryable },
        { "anything else", std::make_exception_ptr(std::runtime_error("x")), Disposition::retryable },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AuditErrorClassifier::classify(c.error), c.expected);
    }
}

TEST(AuditErrorClassifier, PermanentProviderAnswers)
{
    EXPECT_TRUE(AuditErrorClassifier::isPermanentProviderAnswer(std::make_exception_ptr(StorageError::notFound())));
    EXPECT_TRUE(AuditErrorClassifier::isPermanentProviderAnswer(std::make_exception_ptr(HTTPStatusError(403))));
    EXPECT_FALSE(AuditErrorClassifier::isPermanentProviderAnswer(std::make_exception_ptr(HTTPStatusError(401))));
    EXPECT_FALSE(AuditErrorClassifier::isPermanentProviderAnswer(std::make_exception_ptr(HTTPStatusError(429))));
    EXPECT_FALSE(AuditErrorClassifier::isPermanentProviderAnswer(
        std::make_exception_ptr(BackupAuditReportGenerationError(Own::timedOut))));
}
