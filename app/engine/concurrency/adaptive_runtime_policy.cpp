#include "app/engine/concurrency/adaptive_runtime_policy.h"

#include "app/services/backup_constants.h"
#include "core/integer_range.h"
#include "core/platform/shared_defaults.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick {

namespace {

const QString chunkSizeKey = QStringLiteral("app.chunkSizeKB");
constexpr qint64 defaultChunkSizeKB = 256;

} // namespace

AdaptiveRuntimePolicy::AdaptiveRuntimePolicy(qint64 initialChunkSize, bool useStoredSetting)
{
    qint64 size = initialChunkSize;
    if (useStoredSetting) {
        const qint64 kib = storedChunkSizeKB();
        size = kib > maxChunk / 1024 ? maxChunk + 1 : kib * 1024;
    }
    m_current = bounded(size);
}

qint64 AdaptiveRuntimePolicy::storedChunkSizeKB()
{
    const QVariant stored = BackupConstants::sharedDefaults().value(chunkSizeKey);
    switch (stored.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return stored.toLongLong();
    case QMetaType::Double:
        // A number no integer can hold reads as absent.
        return IntegerRange::truncated(stored.toDouble()).value_or(defaultChunkSizeKB);
    case QMetaType::Bool:
        return stored.toBool() ? 1 : 0;
    default:
        return defaultChunkSizeKB;
    }
}

qint64 AdaptiveRuntimePolicy::bounded(qint64 size)
{
    if (size <= minChunk)
        size = minChunk;
    else if (size > maxChunk)
        size = maxChunk;
    return (size / minChunk) * minChunk;
}

void AdaptiveRuntimePolicy::recordThroughput(qint64 bytes, double seconds)
{
    if (!(seconds > 0))
        return;
    const double sample = static_cast<double>(bytes) / seconds;
    std::lock_guard guard(m_mutex);
    if (!m_emaThroughputBytesPerSec)
        m_emaThroughputBytesPerSec = sample;
    else
        m_emaThroughputBytesPerSec = (1.0 - emaAlpha) * *m_emaThroughputBytesPerSec + emaAlpha * sample;
}

qint64 AdaptiveRuntimePolicy::nextChunkSize(qint64 size, std::optional<int> httpStatus, std::optional<double> seconds)
{
    std::lock_guard guard(m_mutex);
    if (httpStatus) {
        const int status = *httpStatus;
        // A resumable session's "continue" reply says nothing about speed.
        if (status == 308)
            return size;
        if (status == 403 || status == 429 || (status >= 500 && status <= 599) || status == -1) {
            const qint64 halved = size < 2 * minChunk ? minChunk : (size / (2 * minChunk)) * minChunk;
            m_current = halved;
            return halved;
        }
    }
    if (!seconds)
        return size;
    const double observed = std::isnan(*seconds) ? minSecondsObserved : std::max(*seconds, minSecondsObserved);
    qint64 target = IntegerRange::saturated(static_cast<double>(size) * (targetSecondsPerChunk / observed));
    if (m_emaThroughputBytesPerSec && *m_emaThroughputBytesPerSec > 0) {
        const qint64 ema
            = IntegerRange::saturated(std::clamp(*m_emaThroughputBytesPerSec, double(minChunk), double(maxChunk)));
        target = IntegerRange::saturated(0.4 * static_cast<double>(ema) + 0.6 * static_cast<double>(target));
    }
    m_current = bounded(target);
    return m_current;
}

qint64 AdaptiveRuntimePolicy::current() const
{
    std::lock_guard guard(m_mutex);
    return m_current;
}

std::optional<double> AdaptiveRuntimePolicy::emaThroughputBytesPerSec() const
{
    std::lock_guard guard(m_mutex);
    return m_emaThroughputBytesPerSec;
}

} // namespace tarnwick
