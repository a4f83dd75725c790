#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnwick {

// The percentage of a file's status text and the estimate of the time it still needs.
class UploadProgressText {
public:
    UploadProgressText() = delete;

    // The whole number before the first "%", spaces and tabs around it allowed; nothing for any other text.
    static std::optional<qint64> parsedPercent(const QString& percentString);
    // "ETA 42s", "ETA 2m 5s" or "ETA 1h 2m" for a percentage from 1 to 99 and the file's start; nothing otherwise.
    static std::optional<QString> etaText(qint64 percent, const QDateTime& startDate, const QDateTime& now);
};

} // namespace tarnwick
