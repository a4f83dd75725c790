#pragma once

#include <QLatin1String>

namespace tarnwick {

// The five upload tunables the settings screen and the upload engines agree on, kept in the shared preferences
// only: every read and write goes to the store, so a saved value reaches the next upload, also in a headless run.
//
// Reads give the stored number as it is (no clamp) and the default when the key is absent or not a number; writes
// clamp. Callable from any thread.
class UploadSettings {
public:
    UploadSettings() = delete;

    static constexpr QLatin1String chunkSizeKBKey { "app.chunkSizeKB" };
    static constexpr QLatin1String maxUploadRetriesKey { "app.maxUploadRetries" };
    static constexpr QLatin1String uploadBaseRetryDelayKey { "app.uploadBaseRetryDelay" };
    static constexpr QLatin1String maxConcurrentPerHostKey { "app.maxConcurrentPerHost" };
    static constexpr QLatin1String revisionRetentionKeepRecentKey { "app.revisionRetentionKeepRecent" };

    // KiB per chunk: 256 by default, 32...10240 on write.
    static int chunkSizeKB();
    static void setChunkSizeKB(int value);
    // Attempts: 6 by default, 0...20 on write.
    static int maxUploadRetries();
    static void setMaxUploadRetries(int value);
    // Seconds: 0.5 by default; a negative value or NaN is stored as 0, with no upper bound.
    static double uploadBaseRetryDelay();
    static void setUploadBaseRetryDelay(double value);
    // Connections per host: 4 by default, 1...64 on write.
    static int maxConcurrentPerHost();
    static void setMaxConcurrentPerHost(int value);
    // Revisions kept per file: 3 by default, 0...100 on write.
    static int revisionRetentionKeepRecent();
    static void setRevisionRetentionKeepRecent(int value);
};

} // namespace tarnwick
