/*
 * Tells the retry loop whether a failed Dropbox operation is permanent, is an authentication
 * failure, or carries an HTTP status. TarnwickError values are judged by their case first. Other
 * errors fall back to a DropboxClientError's own authentication flag, then to text matching in
 * readsAsAuthFailure, and then to the status that an upload error or HTTPStatusError::statusOf
 * reports. isPermanentFailure and isAuthFailure both end in readsAsAuthFailure, so a non-Tarnwick
 * error that reads as an authentication failure is also permanent.
 */
#include "app/providers/dropbox/dropbox_error_classifier.h"

#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/dropbox/dropbox_client_error.h"
#include "app/providers/dropbox/dropbox_upload_error.h"

namespace tarnwick {

namespace {

// Lower-cases the text first, so the match ignores case. Example: "HTTP Error 401" becomes "http
// error 401", which contains "error 4".
bool containsAuthWords(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("error 4")) || lower.contains(QLatin1String("unauthorized"));
}

} // namespace

bool DropboxErrorClassifier::readsAsAuthFailure(const std::exception& error)
{
    // A client error is decided by its own flag alone; its texts are not consulted.
    if (const auto* client = dynamic_cast<const DropboxClientError*>(&error))
        return client->isAuthError();
    // An Error is checked by its description first and then by what(); any other exception is
    // checked by what() only.
    if (const auto* described = dynamic_cast<const Error*>(&error))
        return containsAuthWords(described->description()) || containsAuthWords(QString::fromUtf8(error.what()));
    return containsAuthWords(QString::fromUtf8(error.what()));
}

std::optional<int> DropboxErrorClassifier::httpStatus(const std::exception& error) const
{
    if (const auto* tarnwick = dynamic_cast<const TarnwickError*>(&error)) {
        // permanentFailure and retryableFailure report httpStatus(), httpError reports status(),
        // and every other case has no status.
        switch (tarnwick->errorCase()) {
        case TarnwickError::Case::permanentFailure:
        case TarnwickError::Case::retryableFailure:
            return tarnwick->httpStatus();
        case TarnwickError::Case::httpError:
            return tarnwick->status();
        default:
            return std::nullopt;
        }
    }
    const auto* upload = dynamic_cast<const DropboxUploadError*>(&error);
    // An upload error counts only in its httpError case; in any other case it falls through to the
    // Error check below.
    if (upload && upload->errorCase() == DropboxUploadError::Case::httpError)
        return upload->status();
    if (const auto* described = dynamic_cast<const Error*>(&error))
        return HTTPStatusError::statusOf(*described);
    return std::nullopt;
}

bool DropboxErrorClassifier::isPermanentFailure(const std::exception& error) const
{
    if (const auto* tarnwick = dynamic_cast<const TarnwickError*>(&error)) {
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
            // An httpError is permanent only at 400; for example, 503 is not.
            return tarnwick->status() == 400;
        default:
            return false;
        }
    }
    // Only non-Tarnwick errors reach this point, because every TarnwickError case returned above.
    if (readsAsAuthFailure(error))
        return true;
    return httpStatus(error) == 400;
}

bool DropboxErrorClassifier::isAuthFailure(const std::exception& error) const
{
    if (const auto* tarnwick = dynamic_cast<const TarnwickError*>(&error)) {
        // A TarnwickError that is neither authFailure nor httpError 401 still goes through the
        // text check below.
        if (tarnwick->errorCase() == TarnwickError::Case::authFailure
            || (tarnwick->errorCase() == TarnwickError::Case::httpError && tarnwick->status() == 401))
            return true;
    }
    return readsAsAuthFailure(error);
}

} // namespace tarnwick
