#pragma once

#include <QString>

namespace tarnwick::fakecloud {

// Random identifiers from the OpenSSL generator, in the URL-safe alphabet the providers use for theirs.
QString randomId(int length);

// Hex of `bytes` random bytes.
QString randomHex(int bytes);

} // namespace tarnwick::fakecloud
