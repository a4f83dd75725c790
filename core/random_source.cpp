#include "core/random_source.h"

#include <QRandomGenerator>

#include <atomic>

namespace tarnwick {

namespace {
    SystemRandomSource systemSource;
    std::atomic<RandomSource*> sharedSource { nullptr };
}

RandomSource& RandomSource::shared()
{
    RandomSource* source = sharedSource.load();
    return source ? *source : systemSource;
}

void RandomSource::setSharedForTesting(RandomSource* source)
{
    sharedSource.store(source);
}

double SystemRandomSource::uniform(double low, double high)
{
    if (!(high > low))
        return low;
    return low + QRandomGenerator::system()->generateDouble() * (high - low);
}

quint64 SystemRandomSource::bounded(quint64 bound)
{
    if (bound == 0)
        return 0;
    // Rejection sampling keeps every value equally likely.
    const quint64 limit = std::numeric_limits<quint64>::max() - (std::numeric_limits<quint64>::max() % bound);
    quint64 value;
    do {
        value = QRandomGenerator::system()->generate64();
    } while (value >= limit);
    return value % bound;
}

} // namespace tarnwick
