#pragma once

#include <QStringView>

#include <optional>

namespace tarnwick {

// Strict decimal parsing: an optional leading "+" or "-", then one or more digits 0-9 and nothing else, inside the
// signed 64-bit range. Spaces, a sign alone, the empty text or an overflow give no value.
std::optional<qint64> parseDecimalInt64(QStringView text);

} // namespace tarnwick
