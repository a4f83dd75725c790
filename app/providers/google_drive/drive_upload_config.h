#pragma once

#include <QtGlobal>

namespace tarnwick {

// The tuning of one resumable upload. Every value is kept within its bounds when the configuration is made: the
// chunk size is a multiple of 256 KiB between 256 KiB and 10 MiB, retries and the base delay are never negative,
// and at least one connection per host is allowed.
struct DriveUploadConfig {
    static constexpr qint64 chunkGranularity = 262144;
    static constexpr qint64 maxChunkSize = 10485760;

    qint64 chunkSize = chunkGranularity;
    // Retries allowed after the first attempt of a request, and of a chunk.
    int maxRetries = 6;
    // Seconds; the base of the exponential backoff.
    double baseRetryDelay = 0.5;
    int maxConcurrentPerHost = 4;

    static DriveUploadConfig make(
        qint64 chunkSize, qint64 maxRetries, double baseRetryDelay, qint64 maxConcurrentPerHost);
    static DriveUploadConfig fromKilobytes(
        qint64 chunkSizeKB, qint64 maxRetries, double baseRetryDelay, qint64 maxConcurrentPerHost);

    // Built from the upload settings as they are now ("app.chunkSizeKB", "app.maxUploadRetries",
    // "app.uploadBaseRetryDelay", "app.maxConcurrentPerHost"), so a changed setting applies to the next upload.
    static DriveUploadConfig fromSettings();

    // "app.maxConcurrentPerHost"; 4 when unset or not a number.
    static qint64 storedMaxConcurrentPerHost();

    bool operator==(const DriveUploadConfig&) const = default;
};

} // namespace tarnwick
