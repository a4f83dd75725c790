#pragma once

#include "app/engine/errors/tarnwick_error_code.h"
#include "core/error.h"

#include <exception>

namespace tarnwick {

// An error of the "Tarnwick" domain with the code's value, the message as its description and, when given, the
// error that caused it. It never carries an "httpStatus" entry.
Error makeTarnwickError(TarnwickErrorCode code, const QString& message, std::exception_ptr underlying = nullptr);

} // namespace tarnwick
