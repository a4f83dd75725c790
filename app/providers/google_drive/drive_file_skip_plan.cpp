/*
 * Splits a level's files, in listing order, into files to upload and batches of unchanged ones.
 */
#include "app/providers/google_drive/drive_file_skip_plan.h"

namespace tarnwick {

DriveFileSkipPlan DriveFileSkipPlan::make(std::vector<DriveFolderListing::File> files,
    const std::function<bool(const DriveFolderListing::File&)>& isUnchanged)
{
    DriveFileSkipPlan plan;
    for (DriveFolderListing::File& file : files) {
        if (!isUnchanged(file)) {
            plan.steps.emplace_back(std::move(file));
            continue;
        }
        ++plan.rest.count;
        plan.rest.bytes += file.size.value_or(0);
        // At exactly 100 unchanged files the batch moves into steps and restarts empty; 250
        // unchanged files give two steps, with rest.count 50.
        if (plan.rest.count == batchSize)
            plan.steps.emplace_back(std::exchange(plan.rest, SkippedBatch {}));
    }
    return plan;
}

} // namespace tarnwick
