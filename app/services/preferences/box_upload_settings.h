#pragma once

#include <QLatin1String>
#include <QtGlobal>

namespace tarnwick {

// The Box upload tunables in the shared preferences. Reads apply each value's default and bounds, so callers never
// see a stray value; writes store the value clamped (or the default, for the buffer size).
class BoxUploadSettings {
public:
    BoxUploadSettings() = delete;

    static constexpr QLatin1String maxConcurrentUploadsKey { "app.box.maxConcurrentUploads" };
    static constexpr QLatin1String errorRecoveryAttemptsKey { "app.box.errorRecoveryAttempts" };
    static constexpr QLatin1String largeFileThresholdMBKey { "app.box.largeFileThresholdMB" };
    static constexpr QLatin1String memoryBufferMBKey { "app.box.memoryBufferMB" };

    // 4 when unset; at most 10.
    static int maxConcurrentUploads();
    static void setMaxConcurrentUploads(int value);

    // 5 when unset; any positive stored value as it is (setter caps at 20).
    static int errorRecoveryAttempts();
    static void setErrorRecoveryAttempts(int value);

    // 50 MiB when unset; 20...100.
    static int largeFileThresholdMB();
    static void setLargeFileThresholdMB(int value);

    // 5, 10 or 20 MiB; 10 otherwise.
    static int memoryBufferMB();
    static void setMemoryBufferMB(int value);

    static qint64 largeFileThresholdBytes() { return qint64(largeFileThresholdMB()) * 1'048'576; }
    static qint64 memoryBufferBytes() { return qint64(memoryBufferMB()) * 1'048'576; }
};

} // namespace tarnwick
