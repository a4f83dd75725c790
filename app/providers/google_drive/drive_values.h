#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace tarnwick {

// Reading the values of Drive's JSON: sizes (numbers or decimal texts) and RFC 3339 times.
class DriveValues {
public:
    DriveValues() = delete;

    // A JSON number (its fraction dropped) or a text of decimal digits with an optional sign; anything else, or a
    // value beyond 64 bits, gives nothing.
    static std::optional<qint64> int64(const QJsonValue& value);

    // An internet date-time (RFC 3339) with or without fractional seconds; nothing for an absent or unreadable text.
    static std::optional<QDateTime> parseDriveDate(const std::optional<QString>& text);

    // The UTC normal form of a Drive time: "2024-03-01T10:15:30.123Z" when the source had fractional seconds,
    // "2024-03-01T10:15:30Z" otherwise; also reads "yyyy-MM-dd HH:mm:ss±hhmm". A text that is no time comes back
    // trimmed; a blank one gives nothing.
    static std::optional<QString> normalizedTimestamp(const std::optional<QString>& text);
};

} // namespace tarnwick
