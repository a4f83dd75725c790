#pragma once

#include <QtGlobal>

namespace tarnwick {

// The tuning of one Dropbox upload (DropboxResumableUploader::UploadConfig), clamped when it is made.
struct DropboxUploadConfig {
    static constexpr qint64 blockSize = 4 * 1024 * 1024; // every append of a concurrent session but the last
    static constexpr qint64 maximumChunkSize = 10 * 1024 * 1024;

    // Files below this size go up in one request: 4 or 8 MiB (raised to 4 MiB, lowered to 10 MiB, then rounded down
    // to whole blocks).
    qint64 chunkSize = blockSize;
    // Retries after the first attempt of one request; at least 0.
    int maxRetries = 0;
    // Seconds; the wait before attempt n + 1 is (n + 1) times this. Negative and NaN become 0.
    double baseRetryDelay = 0.0;
    // Block appends in flight at once: 1 to 5.
    int maxConcurrentChunks = 1;

    DropboxUploadConfig(qint64 chunkSize, int maxRetries, double baseRetryDelay, int maxConcurrentChunks);

    // What the storage driver always uses: 4 MiB, 3 retries, 1 s, 4 blocks in flight.
    static DropboxUploadConfig driverDefault() { return DropboxUploadConfig(blockSize, 3, 1.0, 4); }
};

} // namespace tarnwick
