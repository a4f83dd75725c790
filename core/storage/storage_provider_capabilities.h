#pragma once

#include <QtGlobal>

#include <optional>

namespace tarnwick {

// What one provider driver supports.
struct StorageProviderCapabilities {
    bool supportsAppDataFolder = false;
    bool supportsServerSideCopy = false;
    bool supportsRevisions = false;
    // Largest accepted file in bytes; absent when the provider states no limit.
    std::optional<qint64> maxFileSize;

    bool operator==(const StorageProviderCapabilities&) const = default;
};

} // namespace tarnwick
