#pragma once

#include "core/error.h"

#include <optional>

namespace tarnwick {

// An error that only reports an HTTP status: domain "HTTP", the status as code and again under "httpStatus" in the
// user information, where the error classifiers and the token-refresh test look for it.
class HTTPStatusError : public Error {
public:
    static constexpr auto domainName = "HTTP";
    static constexpr auto statusKey = "httpStatus";

    explicit HTTPStatusError(int status);

    int status() const { return code(); }

    // The "httpStatus" entry of an error's user information, when it holds an integer.
    static std::optional<int> statusOf(const Error& error);
    // Any entry of an error's user information, when it holds an integer.
    static std::optional<int> integerEntry(const Error& error, const QString& key);
};

} // namespace tarnwick
