#pragma once

#include "core/error.h"

#include <optional>

namespace tarnwick {

// The failures of the Dropbox upload family that the storage driver tells apart (DropboxResumableUploader::
// UploadError). The uploader itself reports TarnwickError values; these come from elsewhere in the family.
class DropboxUploadError : public Error {
public:
    static constexpr auto domainName = "DropboxUploadError";

    enum class Case {
        cannotOpenFile,
        httpError,
        aborted,
        unexpectedResponse,
        invalidSession,
        unauthorized,
        quotaExceeded
    };

    static DropboxUploadError cannotOpenFile(std::exception_ptr underlying);
    static DropboxUploadError httpError(int status, std::optional<QString> message = std::nullopt);
    static DropboxUploadError aborted();
    static DropboxUploadError unexpectedResponse();
    static DropboxUploadError invalidSession();
    static DropboxUploadError unauthorized();
    static DropboxUploadError quotaExceeded();

    Case errorCase() const { return m_case; }
    // The values of httpError.
    int status() const { return m_status; }
    const std::optional<QString>& message() const { return m_message; }

private:
    DropboxUploadError(Case errorCase, QString description, std::exception_ptr underlying = nullptr, int status = 0,
        std::optional<QString> message = std::nullopt);

    Case m_case;
    int m_status;
    std::optional<QString> m_message;
};

} // namespace tarnwick
