#pragma once

#include "app/services/errors/quota_exceeded_error.h"
#include "core/error.h"

#include <QByteArray>

#include <exception>
#include <optional>

namespace tarnwick {

// The failures of a Drive resumable upload, as the uploader reports them and the error classifier reads them. Its
// user information carries no "httpStatus": the classifier reads the status of httpError itself.
class DriveUploadError : public Error, public QuotaExceededError {
public:
    static constexpr auto domainName = "DriveResumableUploader.UploadError";

    enum class Case {
        cannotOpenFile,
        httpError,
        forbidden,
        aborted,
        unexpectedResponse,
        invalidSessionURL,
        unauthorized,
        quotaExceeded,
    };

    static DriveUploadError cannotOpenFile(std::exception_ptr underlying);
    static DriveUploadError httpError(int status, std::optional<QByteArray> data = std::nullopt);
    static DriveUploadError forbidden(std::optional<QString> body = std::nullopt);
    static DriveUploadError aborted();
    static DriveUploadError unexpectedResponse();
    static DriveUploadError invalidSessionURL();
    // The server refused the token (HTTP 401).
    static DriveUploadError unauthorized();
    static DriveUploadError quotaExceeded();

    Case errorCase() const { return m_case; }
    int status() const { return m_status; }
    const std::optional<QByteArray>& data() const { return m_data; }
    const std::optional<QString>& forbiddenBody() const { return m_forbiddenBody; }

    bool isQuotaExceeded() const override { return m_case == Case::quotaExceeded; }
    QString quotaProviderDisplayName() const override { return QStringLiteral("Google Drive"); }

private:
    DriveUploadError(Case errorCase, const QString& description, std::exception_ptr underlying = nullptr);

    Case m_case;
    int m_status = 0;
    std::optional<QByteArray> m_data;
    std::optional<QString> m_forbiddenBody;
};

} // namespace tarnwick
