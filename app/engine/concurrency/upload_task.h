#pragma once

#include <QString>

namespace tarnwick {

// One local file to upload.
struct UploadTask {
    QString fileURL;
    bool isCancelled = false;
};

} // namespace tarnwick
