#include "app/providers/google_drive/drive_upload_error.h"

namespace tarnwick {

DriveUploadError::DriveUploadError(Case errorCase, const QString& description, std::exception_ptr underlying)
    : Error(QString::fromLatin1(domainName), static_cast<int>(errorCase), description, std::move(underlying))
    , m_case(errorCase)
{
}

DriveUploadError DriveUploadError::cannotOpenFile(std::exception_ptr underlying)
{
    const QString text = QStringLiteral("Cannot open the file to upload: ") + describeException(underlying);
    return DriveUploadError(Case::cannotOpenFile, text, std::move(underlying));
}

DriveUploadError DriveUploadError::httpError(int status, std::optional<QByteArray> data)
{
    DriveUploadError error(Case::httpError,
        QStringLiteral("Google Drive upload failed (HTTP ") + QString::number(status) + QStringLiteral(")."));
    error.m_status = status;
    error.m_data = std::move(data);
    return error;
}

DriveUploadError DriveUploadError::forbidden(std::optional<QString> body)
{
    DriveUploadError error(Case::forbidden, QStringLiteral("Google Drive refused the upload (HTTP 403)."));
    error.m_forbiddenBody = std::move(body);
    return error;
}

DriveUploadError DriveUploadError::aborted()
{
    return DriveUploadError(Case::aborted, QStringLiteral("The upload was stopped."));
}

DriveUploadError DriveUploadError::unexpectedResponse()
{
    return DriveUploadError(Case::unexpectedResponse, QStringLiteral("Unexpected response from Google Drive."));
}

DriveUploadError DriveUploadError::invalidSessionURL()
{
    return DriveUploadError(
        Case::invalidSessionURL, QStringLiteral("Google Drive gave no usable address for the upload."));
}

DriveUploadError DriveUploadError::unauthorized()
{
    return DriveUploadError(Case::unauthorized, QStringLiteral("Google Drive authorization expired. Sign in again."));
}

DriveUploadError DriveUploadError::quotaExceeded()
{
    return DriveUploadError(Case::quotaExceeded, QStringLiteral("Not enough storage space in Google Drive."));
}

} // namespace tarnwick
