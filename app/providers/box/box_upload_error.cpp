/*
 * Builds BoxUploadError values. Each named case passes its fixed text, and its Case as the integer
 * code under domainName, to the single private constructor; httpError also passes its status and
 * message, and cannotOpenFile passes the wrapped exception.
 */
#include "app/providers/box/box_upload_error.h"

namespace tarnwick {

BoxUploadError::BoxUploadError(
    Case errorCase, QString description, std::exception_ptr underlying, int status, std::optional<QString> message)
    : Error(QString::fromLatin1(domainName), static_cast<int>(errorCase), std::move(description), std::move(underlying))
    , m_case(errorCase)
    , m_status(status)
    , m_message(std::move(message))
{
}

BoxUploadError BoxUploadError::cannotOpenFile(std::exception_ptr underlying)
{
    // The wrapped error's text comes from describeException, and the exception itself is kept as
    // the underlying cause.
    const QString text = QStringLiteral("Cannot open file: ") + describeException(underlying);
    return BoxUploadError(Case::cannotOpenFile, text, std::move(underlying));
}

BoxUploadError BoxUploadError::httpError(int status, std::optional<QString> message)
{
    // A given message replaces the generic text. httpError(503) with no message reads "HTTP error
    // 503", and message() stays empty.
    const QString text = message ? *message : QStringLiteral("HTTP error ") + QString::number(status);
    return BoxUploadError(Case::httpError, text, nullptr, status, std::move(message));
}

BoxUploadError BoxUploadError::aborted()
{
    return BoxUploadError(Case::aborted, QStringLiteral("Upload aborted"));
}

BoxUploadError BoxUploadError::unexpectedResponse()
{
    return BoxUploadError(Case::unexpectedResponse, QStringLiteral("Unexpected response from server"));
}

BoxUploadError BoxUploadError::invalidSession()
{
    return BoxUploadError(Case::invalidSession, QStringLiteral("Invalid upload session"));
}

BoxUploadError BoxUploadError::unauthorized()
{
    return BoxUploadError(Case::unauthorized, QStringLiteral("Unauthorized"));
}

BoxUploadError BoxUploadError::quotaExceeded()
{
    return BoxUploadError(Case::quotaExceeded, QStringLiteral("Storage quota exceeded"));
}

} // namespace tarnwick
