#pragma once

#include <QtGlobal>

#include <mutex>
#include <optional>

namespace tarnwick {

// The chunk size of resumable uploads, adapted to the throughput measured so far: the next chunk should take about
// a second, failures halve it, and it stays a multiple of 256 KiB between 256 KiB and 10 MiB.
class AdaptiveRuntimePolicy {
public:
    static constexpr qint64 minChunk = 262144;
    static constexpr qint64 maxChunk = 10485760;
    static constexpr double targetSecondsPerChunk = 1.0;
    static constexpr double minSecondsObserved = 0.15;
    static constexpr double emaAlpha = 0.25;

    // With `useStoredSetting`, the chunk size setting ("app.chunkSizeKB", KiB) replaces `initialChunkSize`.
    AdaptiveRuntimePolicy(qint64 initialChunkSize, bool useStoredSetting);

    // Adds one throughput sample to the smoothed rate; no time taken means no sample.
    void recordThroughput(qint64 bytes, double seconds);

    // The size for the chunk after one of `size` bytes. `httpStatus` -1 is a transport failure without a response.
    qint64 nextChunkSize(qint64 size, std::optional<int> httpStatus, std::optional<double> seconds);

    qint64 current() const;
    std::optional<double> emaThroughputBytesPerSec() const;

    // The chunk size setting in KiB: 256 when unset or not a number.
    static qint64 storedChunkSizeKB();

private:
    static qint64 bounded(qint64 size);

    mutable std::mutex m_mutex;
    qint64 m_current;
    std::optional<double> m_emaThroughputBytesPerSec;
};

} // namespace tarnwick
