/*
 * Reads a failed Box operation for the retry loop by casting the exception to each known error
 * type in turn. A TarnwickError is judged by its own case, and only its httpError case falls back
 * on a status. The uploader's BoxUploadError and other Error types are judged by the HTTP status
 * httpStatus finds. Because both isPermanentFailure and isAuthFailure fall back on httpStatus, a
 * status found there classifies any of these types alike.
 */
#include "app/providers/box/box_error_classifier.h"

#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/box/box_upload_error.h"

namespace tarnwick {

namespace {

// An empty optional equals none of these, so an error with no status counts as not permanent and
// is retried.
bool isPermanentStatus(std::optional<int> status)
{
    return status == 400 || status == 404 || status == 409;
}

} // namespace

std::optional<int> BoxErrorClassifier::httpStatus(const std::exception& error) const
{
    // A TarnwickError returns here even when it carries nothing, so the casts below are never
    // tried for it.
    if (const auto* tarnwick = dynamic_cast<const TarnwickError*>(&error))
        return tarnwick->carriedStatus();
    const auto* upload = dynamic_cast<const BoxUploadError*>(&error);
    // Only the httpError case has a status; the uploader's other cases go on to the remaining
    // casts.
    if (upload && upload->errorCase() == BoxUploadError::Case::httpError)
        return upload->status();
    if (const auto* described = dynamic_cast<const Error*>(&error))
        return HTTPStatusError::statusOf(*described);
    return std::nullopt;
}

bool BoxErrorClassifier::isPermanentFailure(const std::exception& error) const
{
    if (const auto* tarnwick = dynamic_cast<const TarnwickError*>(&error)) {
        // The listed cases fail for good whatever their status. httpError defers to its status, so
        // 409 is permanent and 503 is retried. Every other case is retried.
        switch (tarnwick->errorCase()) {
        case TarnwickError::Case::permanentFailure:
        case TarnwickError::Case::invalidRequest:
        case TarnwickError::Case::cannotOpenFile:
        case TarnwickError::Case::invalidSession:
        case TarnwickError::Case::quotaExceeded:
        case TarnwickError::Case::fileNotFound:
        case TarnwickError::Case::aborted:
            return true;
        case TarnwickError::Case::httpError:
            return isPermanentStatus(tarnwick->status());
        default:
            return false;
        }
    }
    return isPermanentStatus(httpStatus(error));
}

bool BoxErrorClassifier::isAuthFailure(const std::exception& error) const
{
    const auto* tarnwick = dynamic_cast<const TarnwickError*>(&error);
    if (tarnwick && tarnwick->errorCase() == TarnwickError::Case::authFailure)
        return true;
    if (tarnwick && tarnwick->errorCase() == TarnwickError::Case::httpError && tarnwick->status() == 401)
        return true;
    // This also catches the uploader's HTTP error and an Error whose user information says 401.
    if (httpStatus(error) == 401)
        return true;
    const auto* upload = dynamic_cast<const BoxUploadError*>(&error);
    // The "unauthorized" case carries no status, so it is matched by its case.
    return upload && upload->errorCase() == BoxUploadError::Case::unauthorized;
}

} // namespace tarnwick
