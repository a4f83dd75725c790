#pragma once

#include "app/providers/google_drive/drive_request.h"

#include <QString>

#include <optional>

namespace tarnwick {

// Builds the request that creates a Drive folder. The backup root folder, created directly in its root parent
// under its own name, carries the application property "tarnwick_root" = "1".
class DriveRequestBuilder {
public:
    DriveRequestBuilder() = delete;

    static constexpr auto errorDomain = "DriveRequestBuilder";

    // A POST of the files endpoint (with "supportsAllDrives=true") whose JSON body names the folder, its type and,
    // when given, its parent. Throws an error of the domain "DriveRequestBuilder", code 1, "Invalid base URL" when
    // the table has no Drive host.
    static DriveRequest createFolderRequest(const QString& name, const std::optional<QString>& parentID,
        const QString& rootParentID, const std::optional<QString>& rootFolderName, const QString& accessToken);
};

} // namespace tarnwick
