#pragma once

#include "app/services/errors/quota_exceeded_error.h"
#include "core/error.h"

#include <QByteArray>

#include <optional>

namespace tarnwick {

// The application's own failures of the upload paths: what the retry loop and the providers' error classifiers
// throw and inspect. The code is the case's position; the description is the case's fixed text.
class TarnwickError : public Error, public QuotaExceededError {
public:
    static constexpr auto domainName = "TarnwickError";

    enum class Case {
        permanentFailure,
        retryableFailure,
        authFailure,
        networkFailure,
        invalidRequest,
        cannotOpenFile,
        invalidSession,
        unexpectedResponse,
        httpError,
        quotaExceeded,
        fileNotFound,
        aborted,
    };

    static TarnwickError permanentFailure(const QString& reason, std::optional<int> httpStatus = std::nullopt);
    static TarnwickError retryableFailure(const QString& reason, std::optional<int> httpStatus = std::nullopt,
        std::optional<double> retryAfter = std::nullopt);
    static TarnwickError authFailure(const QString& reason);
    static TarnwickError networkFailure(const QString& reason);
    static TarnwickError invalidRequest(const QString& reason);
    static TarnwickError cannotOpenFile(std::exception_ptr underlyingError);
    static TarnwickError invalidSession(const QString& reason);
    static TarnwickError unexpectedResponse(const QString& reason);
    static TarnwickError httpError(
        int status, std::optional<QByteArray> data = std::nullopt, std::optional<QString> message = std::nullopt);
    static TarnwickError quotaExceeded();
    static TarnwickError fileNotFound();
    static TarnwickError aborted();

    // The case for a failed HTTP exchange; a status below zero means no response arrived. The message of a JSON
    // error body wins over `message`. The status goes under "httpStatus" in the user information, as it does for
    // every case that carries one (and 404 for fileNotFound), so callers can tell failures apart by it.
    static TarnwickError from(
        int httpStatus, const std::optional<QByteArray>& data, const std::optional<QString>& message = std::nullopt);

    // The "message" text of a body shaped {"error": {"message": "…"}}; nothing for any other body.
    static std::optional<QString> errorMessage(const std::optional<QByteArray>& body);

    Case errorCase() const { return m_case; }
    // The reason of the cases that carry one; empty otherwise.
    const QString& reason() const { return m_reason; }
    // The status of permanentFailure and retryableFailure.
    std::optional<int> httpStatus() const { return m_httpStatus; }
    std::optional<double> retryAfter() const { return m_retryAfter; }
    // The values of httpError.
    int status() const { return m_status; }
    const std::optional<QByteArray>& data() const { return m_data; }
    const std::optional<QString>& message() const { return m_message; }
    // The HTTP status the error carries of its own: httpError's, or that of permanentFailure and retryableFailure;
    // nothing for the other cases.
    std::optional<int> carriedStatus() const
    {
        if (m_case == Case::httpError)
            return m_status;
        if (m_case == Case::permanentFailure || m_case == Case::retryableFailure)
            return m_httpStatus;
        return std::nullopt;
    }

    bool isQuotaExceeded() const override { return m_case == Case::quotaExceeded; }

private:
    struct Values {
        QString reason;
        std::optional<int> httpStatus;
        std::optional<double> retryAfter;
        int status = 0;
        std::optional<QByteArray> data;
        std::optional<QString> message;
        std::exception_ptr underlying;
        // The status of the HTTP answer the error stands for, kept under "httpStatus" in the user information.
        std::optional<int> answeredStatus;
    };

    TarnwickError(Case errorCase, Values values);
    static QVariantMap statusInformation(Case errorCase, const Values& values);
    static TarnwickError withReason(Case errorCase, const QString& reason);
    static QString errorDescription(Case errorCase, const Values& values);

    Case m_case;
    QString m_reason;
    std::optional<int> m_httpStatus;
    std::optional<double> m_retryAfter;
    int m_status = 0;
    std::optional<QByteArray> m_data;
    std::optional<QString> m_message;
};

} // namespace tarnwick
