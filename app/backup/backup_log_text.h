#pragma once

#include <QString>

namespace tarnwick {

// Remote ids, vault identifiers and error texts in log lines: up to 6 characters whole, a longer text as its first
// 3 characters, "…" and its last 3, so a line identifies the item without spelling it out.
QString redactedForLog(const QString& text);

} // namespace tarnwick
