#pragma once

#include "core/error.h"

#include <optional>

namespace tarnwick {

// The Box uploader's own failures (BoxResumableUploader::UploadError). The description is the case's text, which the
// Box driver shows: "Upload aborted", "Unexpected response from server", "Invalid upload session", "Unauthorized",
// "Storage quota exceeded", an HTTP error's message (else "HTTP error <status>"), and "Cannot open file: " followed by
// the wrapped error's description.
class BoxUploadError : public Error {
public:
    static constexpr auto domainName = "BoxResumableUploader.UploadError";

    enum class Case {
        cannotOpenFile,
        httpError,
        aborted,
        unexpectedResponse,
        invalidSession,
        unauthorized,
        quotaExceeded
    };

    static BoxUploadError cannotOpenFile(std::exception_ptr underlying);
    static BoxUploadError httpError(int status, std::optional<QString> message = std::nullopt);
    static BoxUploadError aborted();
    static BoxUploadError unexpectedResponse();
    static BoxUploadError invalidSession();
    static BoxUploadError unauthorized();
    static BoxUploadError quotaExceeded();

    Case errorCase() const { return m_case; }
    // The status of httpError; 0 otherwise.
    int status() const { return m_status; }
    const std::optional<QString>& message() const { return m_message; }

private:
    BoxUploadError(Case errorCase, QString description, std::exception_ptr underlying = nullptr, int status = 0,
        std::optional<QString> message = std::nullopt);

    Case m_case;
    int m_status;
    std::optional<QString> m_message;
};

} // namespace tarnwick
