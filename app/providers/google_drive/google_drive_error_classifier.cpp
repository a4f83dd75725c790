#include "app/providers/google_drive/google_drive_error_classifier.h"

#include "app/encryption/encryption_unavailable_error.h"
#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/tarnwick_error.h"
#include "app/providers/google_drive/drive_api_error.h"
#include "app/providers/google_drive/drive_upload_error.h"

namespace tarnwick {

namespace {

bool isPermanentStatus(std::optional<int> status)
{
    return status == 400 || status == 404 || status == 409;
}

} // namespace

std::optional<int> GoogleDriveErrorClassifier::httpStatus(const std::exception& error) const
{
    if (const auto* tarnwick = dynamic_cast<const TarnwickError*>(&error))
        return tarnwick->carriedStatus();
    if (const auto* upload = dynamic_cast<const DriveUploadError*>(&error);
        upload && upload->errorCase() == DriveUploadError::Case::httpError)
        return upload->status();
    if (const auto* described = dynamic_cast<const Error*>(&error))
        return HTTPStatusError::statusOf(*described);
    return std::nullopt;
}

bool GoogleDriveErrorClassifier::isPermanentFailure(const std::exception& error) const
{
    if (const auto* tarnwick = dynamic_cast<const TarnwickError*>(&error)) {
        switch (tarnwick->errorCase()) {
        case TarnwickError::Case::permanentFailure:
        case TarnwickError::Case::invalidRequest:
        case TarnwickError::Case::cannotOpenFile:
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
    if (isPermanentStatus(httpStatus(error)))
        return true;
    // Encryption is on without a usable key: another attempt in the same run finds the same keyring.
    if (dynamic_cast<const EncryptionUnavailableError*>(&error))
        return true;
    const auto* upload = dynamic_cast<const DriveUploadError*>(&error);
    return upload && upload->errorCase() == DriveUploadError::Case::quotaExceeded;
}

bool GoogleDriveErrorClassifier::isAuthFailure(const std::exception& error) const
{
    if (const auto* tarnwick = dynamic_cast<const TarnwickError*>(&error);
        tarnwick && tarnwick->errorCase() == TarnwickError::Case::authFailure)
        return true;
    if (httpStatus(error) == 401)
        return true;
    // A request refused once more after its token was renewed: the sign-in is over, and retrying sends the same
    // refused token again.
    if (const auto* api = dynamic_cast<const DriveAPIError*>(&error);
        api && api->errorCase() == DriveAPIError::Case::httpError && api->status() == 401)
        return true;
    const auto* upload = dynamic_cast<const DriveUploadError*>(&error);
    return upload && upload->errorCase() == DriveUploadError::Case::unauthorized;
}

} // namespace tarnwick
