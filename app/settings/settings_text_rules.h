#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace tarnwick::settings_text {

inline constexpr qint64 bytesPerMiB = 1048576;

// A threshold in bytes as the custom text shows it in MiB: two decimals, trailing zeros and point dropped
// (7864320 -> "7.5", 8388608 -> "8", 1000000 -> "0.95").
QString thresholdText(qint64 bytes);

// The bytes of a custom threshold text: the trimmed text read whole as a C-locale number of MiB (exponents and
// hexadecimal allowed), finite, above 0, and at least one byte that fits a signed 64-bit integer; otherwise none
// ("inf", "1e400", "-2", "abc", "").
std::optional<qint64> thresholdBytes(const QString& mebibytesText);

// A custom count: the trimmed text as an optional sign and decimal digits within the signed 64-bit range;
// otherwise none ("4.0", twenty digits, "").
std::optional<qint64> wholeNumber(const QString& text);

// Spaces and tabs removed at both ends (line breaks stay).
QString trimHorizontal(const QString& text);

// The stored ignore list from the editor's text: one name per line, trimmed, empty lines dropped, order, case and
// repeats kept.
QStringList ignoredPatterns(const QString& editorText);
QString ignoredPatternsText(const QStringList& patterns);
QStringList defaultIgnoredPatterns();

// Labels of the steppers.
QString countLabel(qint64 value, const QString& singular, const QString& plural);
QString secondsLabel(double seconds);
QString versionsLabel(qint64 value);

} // namespace tarnwick::settings_text
