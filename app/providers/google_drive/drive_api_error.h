#pragma once

#include "app/services/errors/friendly_error_wrapper.h"
#include "core/error.h"

#include <QByteArray>

#include <optional>

namespace tarnwick {

// A failed Google Drive request. Its texts are shown to the user as they are. An HTTP failure's code is its
// status, so the failure's full description names it (a 401 reads as an authorisation failure); the user
// information carries no "httpStatus".
class DriveAPIError : public Error {
public:
    static constexpr auto domainName = FriendlyErrorWrapper::driveAPIErrorDomain;

    enum class Case { httpError, insufficientScope, unexpectedResponse, invalidURL };

    static DriveAPIError httpError(int status, std::optional<QByteArray> body = std::nullopt);
    static DriveAPIError insufficientScope(std::optional<QByteArray> body = std::nullopt);
    static DriveAPIError unexpectedResponse();
    static DriveAPIError invalidURL();

    // A reply outside 2xx: 403 is a missing permission, any other status an HTTP error.
    static DriveAPIError forStatus(int status, const QByteArray& body);

    Case errorCase() const { return m_case; }
    // The status of httpError; 0 otherwise.
    int status() const { return m_status; }
    const std::optional<QByteArray>& body() const { return m_body; }

private:
    DriveAPIError(Case errorCase, int code, const QString& description, int status, std::optional<QByteArray> body);

    Case m_case;
    int m_status;
    std::optional<QByteArray> m_body;
};

} // namespace tarnwick
