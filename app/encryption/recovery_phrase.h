#pragma once

#include <QStringList>

#include <functional>

namespace tarnwick {

// The 24 recovery words of a new master key, each drawn uniformly and independently from recoveryWordList().
// Callers join them with single spaces wherever one text is needed.
QStringList generateRecoveryPhrase();

// The 120 recovery words, in alphabetical order.
const QStringList& recoveryWordList();

namespace detail {
// One uniform index below 120 from a source of uniform 64-bit values: the high half of value × 120, drawing
// again while the low half falls below 2^64 mod 120, where the mapping would favour some indices.
int drawRecoveryWordIndex(const std::function<quint64()>& nextRandom64);
} // namespace detail

} // namespace tarnwick
