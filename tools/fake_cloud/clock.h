#pragma once

#include <QString>

#include <cstdint>

namespace tarnwick::fakecloud {

// Milliseconds since the Unix epoch, from the real clock: the fake runs as its own process and keeps real time.
int64_t nowMs();

// RFC 3339 in UTC with milliseconds, as the providers write times: "2024-05-01T12:00:00.000Z".
QString rfc3339(int64_t unixMs);
// Parses RFC 3339 with or without fractional seconds; nullopt-like -1 when it is not a time.
int64_t parseRfc3339(const QString& text);

} // namespace tarnwick::fakecloud
