#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace tarnwick {

// The outcome of one file of an upload run.
struct UploadResult {
    struct Success {
        QUrl localURL;
        std::optional<QString> remoteFileID;
    };
    // `errorDescription` is a short text for the user.
    struct Failed {
        QUrl localURL;
        QString errorDescription;
    };
    struct Skipped {
        QUrl localURL;
        QString reason;
    };

    using Value = std::variant<Success, Failed, Skipped>;
    Value value;
};

} // namespace tarnwick
