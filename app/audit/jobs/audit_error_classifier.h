#pragma once

#include <exception>
#include <optional>

namespace tarnwick {

class Error;

// What a failure means for an audit job.
enum class AuditErrorDisposition {
    retryable, // pause the job and try again later
    skip, // give up this one file
    fatal, // stop the job and store a failure report
};

// The one classification every part of an audit job uses. An HTTP answer that cannot change on a repeat (404, 403
// and the other 4xx but 401 and 429) gives up the file; 401 stops the job; throttling, server trouble, transport
// failures and anything unknown pause it.
class AuditErrorClassifier {
public:
    AuditErrorClassifier() = delete;

    static AuditErrorDisposition classify(std::exception_ptr error);
    // The HTTP status an error carries ("httpStatus", else "statusCode", in its user information).
    static std::optional<int> httpStatus(const Error& error);
    // A client error other than 401 and 429: asking again gives the same answer.
    static bool isPermanentProviderAnswer(std::exception_ptr error);
};

} // namespace tarnwick
