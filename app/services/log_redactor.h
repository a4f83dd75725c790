#pragma once

#include <QString>

namespace tarnwick {

// Masks credentials that slipped into a log message: bearer tokens, the values of token, secret, password and
// code-verifier fields in "key=value", "key: value" and JSON forms, and the "user:password@" of addresses.
class LogRedactor {
public:
    LogRedactor() = delete;

    static constexpr auto mask = "<redacted>";

    static QString redact(const QString& message);
    // `text` with the "user:password@" taken out of every address ("http://ada:pw@proxy:3128" becomes
    // "http://proxy:3128"), with or without a scheme; a password may hold "@".
    static QString withoutAddressCredentials(const QString& text);
};

} // namespace tarnwick
