#pragma once

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <variant>

namespace tarnwick {

// What an upload run reports while it works. Producers call their progress callback with one event at a time, from
// whatever thread they run on.
struct ProgressEvent {
    // Share of the run's files that are finished (succeeded or failed), 0.0 to 1.0.
    struct Overall {
        double fraction;
    };
    struct FileStarted {
        QUrl file;
    };
    // Share of the file's bytes the provider confirmed, capped at 1.0.
    struct FileProgress {
        QUrl file;
        double fraction;
    };
    struct FileSucceeded {
        QUrl file;
        QString remoteID;
    };
    // The error is shared between copies; the HTTP status is there when the producer had one (0 for none).
    struct FileFailed {
        QUrl file;
        std::exception_ptr error;
        std::optional<int> httpStatus;
    };
    struct FileSkipped {
        QUrl file;
    };

    using Value = std::variant<Overall, FileStarted, FileProgress, FileSucceeded, FileFailed, FileSkipped>;
    Value value;
};

} // namespace tarnwick
