#pragma once

#include "app/providers/google_drive/drive_folder_listing.h"

#include <functional>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick {

// The files of one folder level as the skip check sorted them, in listing order: the files that go up, and between
// them the unchanged ones, counted and logged a hundred at a time, as the file phase meets them. Made on the worker
// thread that read the level, so that an unchanged file costs the folder's own thread nothing.
struct DriveFileSkipPlan {
    static constexpr qint64 batchSize = 100;

    struct SkippedBatch {
        qint64 count = 0;
        qint64 bytes = 0;
    };
    using Step = std::variant<SkippedBatch, DriveFolderListing::File>;

    // Full batches of unchanged files and the files to upload, in the order they were met.
    std::vector<Step> steps;
    // The unchanged files after the last full batch; counted once the folder's uploads are done.
    SkippedBatch rest;

    bool isEmpty() const { return steps.empty() && rest.count == 0; }

    static DriveFileSkipPlan make(std::vector<DriveFolderListing::File> files,
        const std::function<bool(const DriveFolderListing::File&)>& isUnchanged);
};

} // namespace tarnwick
