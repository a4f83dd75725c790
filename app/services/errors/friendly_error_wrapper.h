#pragma once

#include "core/error.h"

#include <QString>

#include <exception>

namespace tarnwick {

// An error that presents another error by its short user text: one line per failed file.
class FriendlyErrorWrapper : public Error {
public:
    static constexpr auto domainName = "FriendlyErrorWrapper";

    // The Drive request errors use this domain; their own texts are shown unchanged.
    static constexpr auto driveAPIErrorDomain = "DriveAPIError";

    // The longest text shown before it is cut to 97 characters and "...".
    static constexpr int maximumLength = 100;

    explicit FriendlyErrorWrapper(std::exception_ptr underlying);

    // The short user text of any error.
    static QString message(std::exception_ptr error);
    static QString message(const std::exception& error);
};

} // namespace tarnwick
