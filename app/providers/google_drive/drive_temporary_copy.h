#pragma once

#include <QString>

namespace tarnwick {

// Encrypted copies the uploader leaves in the private temporary folder when a process ends mid-upload: an upload
// state entry naming one can never be resumed, and the file itself is litter.
class DriveTemporaryCopy {
public:
    DriveTemporaryCopy() = delete;

    // True only for an existing file named "….enc" whose real location (symbolic links resolved) lies inside this
    // user's private temporary folder, so that a user's own file of that name is never taken for one.
    static bool isOwnEncryptedCopy(const QString& path);
};

} // namespace tarnwick
