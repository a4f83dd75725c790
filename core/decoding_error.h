#pragma once

#include "core/error.h"

namespace tarnwick {

// A JSON value that does not have the shape a type expects. Decoding fails as a whole; no partial value is made.
class DecodingError : public Error {
public:
    enum class Case { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    static DecodingError keyNotFound(const QString& key);
    static DecodingError valueNotFound(const QString& key);
    static DecodingError typeMismatch(const QString& key, const QString& expected);
    static DecodingError dataCorrupted(const QString& detail);

    Case errorCase() const { return static_cast<Case>(code()); }

private:
    DecodingError(Case errorCase, const QString& description);
};

} // namespace tarnwick
