#include "app/providers/dropbox/dropbox_upload_error.h"

namespace tarnwick {

DropboxUploadError::DropboxUploadError(
    Case errorCase, QString description, std::exception_ptr underlying, int status, std::optional<QString> message)
    : Error(QString::fromLatin1(domainName), static_cast<int>(errorCase), std::move(description), std::move(underlying))
    , m_case(errorCase)
    , m_status(status)
    , m_message(std::move(message))
{
}

DropboxUploadError DropboxUploadError::cannotOpenFile(std::exception_ptr underlying)
{
    const QString reason = describeException(underlying);
    return DropboxUploadError(
        Case::cannotOpenFile, QStringLiteral("Cannot open file: ") + reason, std::move(underlying));
}

DropboxUploadError DropboxUploadError::httpError(int status, std::optional<QString> message)
{
    const QString description
        = message ? *message : QStringLiteral("Dropbox upload failed with HTTP status ") + QString::number(status);
    return DropboxUploadError(Case::httpError, description, nullptr, status, std::move(message));
}

DropboxUploadError DropboxUploadError::aborted()
{
    return DropboxUploadError(Case::aborted, QStringLiteral("Upload aborted"));
}

DropboxUploadError DropboxUploadError::unexpectedResponse()
{
    return DropboxUploadError(Case::unexpectedResponse, QStringLiteral("Unexpected response from server"));
}

DropboxUploadError DropboxUploadError::invalidSession()
{
    return DropboxUploadError(Case::invalidSession, QStringLiteral("Invalid upload session"));
}

DropboxUploadError DropboxUploadError::unauthorized()
{
    return DropboxUploadError(Case::unauthorized, QStringLiteral("Unauthorized"));
}

DropboxUploadError DropboxUploadError::quotaExceeded()
{
    return DropboxUploadError(Case::quotaExceeded, QStringLiteral("Storage quota exceeded"));
}

} // namespace tarnwick
