#pragma once

#include <QtGlobal>

namespace tarnwick {

// Randomness that tests must control (backoff jitter, for one) comes from here.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A uniformly distributed value in [low, high).
    virtual double uniform(double low, double high) = 0;
    // A uniformly distributed integer in [0, bound).
    virtual quint64 bounded(quint64 bound) = 0;

    static RandomSource& shared();
    static void setSharedForTesting(RandomSource* source);
};

// Backed by the operating system's random number generator.
class SystemRandomSource final : public RandomSource {
public:
    double uniform(double low, double high) override;
    quint64 bounded(quint64 bound) override;
};

} // namespace tarnwick
