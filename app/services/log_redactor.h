#pragma once

#include <QString>

namespace tarnwick {

// Masks credentials that slipped into a log message: bearer tokens, and the values of token, secret, password and
// code-verifier fields in "key=value", "key: value" and JSON forms.
class LogRedactor {
public:
    LogRedactor() = delete;

    static constexpr auto mask = "<redacted>";

    static QString redact(const QString& message);
};

} // namespace tarnwick
