#include "app/engine/errors/tarnwick_error.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

QString number(qint64 value)
{
    return QString::number(value);
}

// Whole seconds, the fraction dropped; a value outside the 64-bit range is held at its edge.
std::optional<QString> wholeSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    const double low = static_cast<double>(std::numeric_limits<qint64>::min());
    const double high = static_cast<double>(std::numeric_limits<qint64>::max());
    if (seconds <= low)
        return number(std::numeric_limits<qint64>::min());
    if (seconds >= high)
        return number(std::numeric_limits<qint64>::max());
    return number(static_cast<qint64>(std::trunc(seconds)));
}

} // namespace

TarnwickError::TarnwickError(Case errorCase, Values values)
    : Error(QString::fromLatin1(domainName), static_cast<int>(errorCase), errorDescription(errorCase, values),
        values.underlying, statusInformation(errorCase, values))
    , m_case(errorCase)
    , m_reason(std::move(values.reason))
    , m_httpStatus(values.httpStatus)
    , m_retryAfter(values.retryAfter)
    , m_status(values.status)
    , m_data(std::move(values.data))
    , m_message(std::move(values.message))
{
}

QVariantMap TarnwickError::statusInformation(Case errorCase, const Values& values)
{
    std::optional<int> status = values.answeredStatus;
    if (!status && (errorCase == Case::permanentFailure || errorCase == Case::retryableFailure))
        status = values.httpStatus;
    if (!status && errorCase == Case::httpError)
        status = values.status;
    if (!status && errorCase == Case::fileNotFound)
        status = 404;
    if (!status)
        return {};
    return QVariantMap { { QStringLiteral("httpStatus"), *status } };
}

QString TarnwickError::errorDescription(Case errorCase, const Values& values)
{
    switch (errorCase) {
    case Case::permanentFailure:
        if (values.httpStatus)
            return QStringLiteral("Permanent failure (HTTP ") + number(*values.httpStatus) + QStringLiteral("): ")
                + values.reason;
        return QStringLiteral("Permanent failure: ") + values.reason;
    case Case::retryableFailure: {
        QString text = QStringLiteral("Retryable failure");
        if (values.httpStatus)
            text += QStringLiteral(" (HTTP ") + number(*values.httpStatus) + u')';
        text += QStringLiteral(": ") + values.reason;
        if (values.retryAfter) {
            if (const std::optional<QString> seconds = wholeSeconds(*values.retryAfter))
                text += QStringLiteral(" (retry after ") + *seconds + QStringLiteral("s)");
        }
        return text;
    }
    case Case::authFailure:
        return QStringLiteral("Authentication failure: ") + values.reason;
    case Case::networkFailure:
        return QStringLiteral("Network failure: ") + values.reason;
    case Case::invalidRequest:
        return QStringLiteral("Invalid request: ") + values.reason;
    case Case::cannotOpenFile:
        return QStringLiteral("Cannot open file: ") + describeException(values.underlying);
    case Case::invalidSession:
        return QStringLiteral("Invalid session: ") + values.reason;
    case Case::unexpectedResponse:
        return QStringLiteral("Unexpected response: ") + values.reason;
    case Case::httpError:
        if (values.message)
            return QStringLiteral("HTTP ") + number(values.status) + QStringLiteral(": ") + *values.message;
        return QStringLiteral("HTTP error ") + number(values.status);
    case Case::quotaExceeded:
        return QStringLiteral("Storage quota exceeded");
    case Case::fileNotFound:
        return QStringLiteral("File not found");
    case Case::aborted:
        return QStringLiteral("Operation aborted");
    }
    return {};
}

TarnwickError TarnwickError::withReason(Case errorCase, const QString& reason)
{
    Values values;
    values.reason = reason;
    return TarnwickError(errorCase, std::move(values));
}

TarnwickError TarnwickError::permanentFailure(const QString& reason, std::optional<int> httpStatus)
{
    Values values;
    values.reason = reason;
    values.httpStatus = httpStatus;
    return TarnwickError(Case::permanentFailure, std::move(values));
}

TarnwickError TarnwickError::retryableFailure(
    const QString& reason, std::optional<int> httpStatus, std::optional<double> retryAfter)
{
    Values values;
    values.reason = reason;
    values.httpStatus = httpStatus;
    values.retryAfter = retryAfter;
    return TarnwickError(Case::retryableFailure, std::move(values));
}

TarnwickError TarnwickError::authFailure(const QString& reason)
{
    return withReason(Case::authFailure, reason);
}

TarnwickError TarnwickError::networkFailure(const QString& reason)
{
    return withReason(Case::networkFailure, reason);
}

TarnwickError TarnwickError::invalidRequest(const QString& reason)
{
    return withReason(Case::invalidRequest, reason);
}

TarnwickError TarnwickError::cannotOpenFile(std::exception_ptr underlyingError)
{
    Values values;
    values.underlying = std::move(underlyingError);
    return TarnwickError(Case::cannotOpenFile, std::move(values));
}

TarnwickError TarnwickError::invalidSession(const QString& reason)
{
    return withReason(Case::invalidSession, reason);
}

TarnwickError TarnwickError::unexpectedResponse(const QString& reason)
{
    return withReason(Case::unexpectedResponse, reason);
}

TarnwickError TarnwickError::httpError(int status, std::optional<QByteArray> data, std::optional<QString> message)
{
    Values values;
    values.status = status;
    values.data = std::move(data);
    values.message = std::move(message);
    return TarnwickError(Case::httpError, std::move(values));
}

TarnwickError TarnwickError::quotaExceeded()
{
    return TarnwickError(Case::quotaExceeded, Values());
}

TarnwickError TarnwickError::fileNotFound()
{
    return TarnwickError(Case::fileNotFound, Values());
}

TarnwickError TarnwickError::aborted()
{
    return TarnwickError(Case::aborted, Values());
}

std::optional<QString> TarnwickError::errorMessage(const std::optional<QByteArray>& body)
{
    if (!body)
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    if (!error.isObject())
        return std::nullopt;
    const QJsonValue message = error.toObject().value(QStringLiteral("message"));
    if (!message.isString())
        return std::nullopt;
    return message.toString();
}

TarnwickError TarnwickError::from(
    int httpStatus, const std::optional<QByteArray>& data, const std::optional<QString>& message)
{
    std::optional<QString> text = errorMessage(data);
    if (!text)
        text = message;
    const auto reason = [&text](const char* fallback) { return text ? *text : QString::fromLatin1(fallback); };

    if (httpStatus < 0)
        return networkFailure(reason("Network error"));
    // The cases without a status of their own still say which answer they stand for.
    const auto answered = [httpStatus](Case errorCase, const QString& why) {
        Values values;
        values.reason = why;
        values.answeredStatus = httpStatus;
        return TarnwickError(errorCase, std::move(values));
    };
    switch (httpStatus) {
    case 400:
        return answered(Case::invalidRequest, reason("Bad Request"));
    case 401:
        return answered(Case::authFailure, reason("Unauthorized"));
    case 403:
        return answered(Case::authFailure, reason("Forbidden"));
    case 404:
        return fileNotFound();
    case 409:
        return permanentFailure(reason("Conflict"), 409);
    case 429:
        return retryableFailure(reason("Rate limit exceeded"), 429);
    case 507:
        return answered(Case::quotaExceeded, {});
    default:
        break;
    }
    if (httpStatus >= 500 && httpStatus <= 599)
        return retryableFailure(reason("Server error"), httpStatus);
    return httpError(httpStatus, data, text);
}

} // namespace tarnwick
