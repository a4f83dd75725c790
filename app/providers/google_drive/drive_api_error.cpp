#include "app/providers/google_drive/drive_api_error.h"

namespace tarnwick {

namespace {

// Codes of the cases without a status; statuses are 100 and above, so the two never meet.
constexpr int insufficientScopeCode = 1;
constexpr int unexpectedResponseCode = 2;
constexpr int invalidURLCode = 3;

QString httpErrorText(int status)
{
    switch (status) {
    case 401:
        return QStringLiteral("Google Drive authorization expired. Sign in again.");
    case 403:
        return QStringLiteral("Google Drive permission denied.");
    case 404:
        return QStringLiteral(
            "Google Drive folder or file not found. Try signing out, Clean Uninstall, and sign in again.");
    default:
        return QStringLiteral("Google Drive request failed (HTTP ") + QString::number(status) + QStringLiteral(").");
    }
}

} // namespace

DriveAPIError::DriveAPIError(
    Case errorCase, int code, const QString& description, int status, std::optional<QByteArray> body)
    : Error(QString::fromLatin1(domainName), code, description)
    , m_case(errorCase)
    , m_status(status)
    , m_body(std::move(body))
{
}

DriveAPIError DriveAPIError::httpError(int status, std::optional<QByteArray> body)
{
    return DriveAPIError(Case::httpError, status, httpErrorText(status), status, std::move(body));
}

DriveAPIError DriveAPIError::insufficientScope(std::optional<QByteArray> body)
{
    return DriveAPIError(Case::insufficientScope, insufficientScopeCode,
        QStringLiteral("Insufficient Google Drive permissions. Sign in again and grant access."), 0, std::move(body));
}

DriveAPIError DriveAPIError::unexpectedResponse()
{
    return DriveAPIError(Case::unexpectedResponse, unexpectedResponseCode,
        QStringLiteral("Unexpected response from Google Drive."), 0, std::nullopt);
}

DriveAPIError DriveAPIError::invalidURL()
{
    return DriveAPIError(
        Case::invalidURL, invalidURLCode, QStringLiteral("Invalid Google Drive request."), 0, std::nullopt);
}

DriveAPIError DriveAPIError::forStatus(int status, const QByteArray& body)
{
    if (status == 403)
        return insufficientScope(body);
    return httpError(status, body);
}

} // namespace tarnwick
