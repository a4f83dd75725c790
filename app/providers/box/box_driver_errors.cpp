/*
 * Builds the Box driver's own errors. Two come from makeTarnwickError, as code 401 unauthorized
 * and code 400 bad request. A "Box" 401 value only feeds the authentication check. The last is a
 * test that rethrows a captured failure to see whether it is a Tarnwick error of a given code.
 */
#include "app/providers/box/box_driver_errors.h"

#include "app/engine/errors/http_status_error.h"
#include "app/engine/errors/make_tarnwick_error.h"

namespace tarnwick {

Error BoxDriverErrors::authenticationFailed(std::exception_ptr underlying)
{
    return makeTarnwickError(TarnwickErrorCode::unauthorized, authenticationFailedText, std::move(underlying));
}

Error BoxDriverErrors::failed(const QString& text, std::exception_ptr underlying)
{
    return makeTarnwickError(TarnwickErrorCode::badRequest, text, std::move(underlying));
}

Error BoxDriverErrors::box401(const QString& bodyText)
{
    return Error(QStringLiteral("Box"), 401, bodyText, nullptr,
        QVariantMap { { QString::fromLatin1(HTTPStatusError::statusKey), 401 } });
}

std::optional<Error> BoxDriverErrors::tarnwickError(const std::exception_ptr& failure, int code)
{
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        if (error.domain() == QLatin1String(tarnwickErrorDomain) && error.code() == code)
            return error;
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tarnwick
