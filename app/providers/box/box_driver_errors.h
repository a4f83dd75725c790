#pragma once

#include "core/error.h"

#include <QString>

#include <exception>
#include <optional>

namespace tarnwick {

// The errors the Box driver makes itself.
class BoxDriverErrors {
public:
    BoxDriverErrors() = delete;

    static inline const QString authenticationFailedText
        = QStringLiteral("Box authentication failed. Please reconnect in Settings.");

    // "Tarnwick" 401 with the fixed reconnect text.
    static Error authenticationFailed(std::exception_ptr underlying = nullptr);
    // "Tarnwick" 400 with the text.
    static Error failed(const QString& text, std::exception_ptr underlying = nullptr);
    // A 401 answer as the authentication check reads it: domain "Box", code 401, the answer's body as text, and
    // 401 under "httpStatus". Never thrown.
    static Error box401(const QString& bodyText);
    // The failure when it is a "Tarnwick" error of this code.
    static std::optional<Error> tarnwickError(const std::exception_ptr& failure, int code);
    static bool isTarnwickError(const std::exception_ptr& failure, int code)
    {
        return tarnwickError(failure, code).has_value();
    }
};

} // namespace tarnwick
