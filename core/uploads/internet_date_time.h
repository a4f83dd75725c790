#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnwick {

// The ISO-8601 internet date-time form of the upload-state document: UTC, whole seconds, "Z" (for example
// "2025-03-01T10:15:30Z"). Reading also takes a numeric offset, but no fraction of a second.
class InternetDateTime {
public:
    static QString format(const QDateTime& date);
    static std::optional<QDateTime> parse(const QString& text);
};

} // namespace tarnwick
