#pragma once

#include "core/clock.h"
#include "core/random_source.h"
#include "core/sleeper.h"

#include <QDateTime>

#include <chrono>
#include <vector>

namespace tarnwick::test {

// A clock that stands still until the test moves it. Installs itself as the shared clock while it lives.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC));
    ~FakeClock() override;

    QDateTime now() const override { return m_now; }
    void set(const QDateTime& now) { m_now = now; }
    void advance(std::chrono::milliseconds by) { m_now = m_now.addMSecs(by.count()); }

private:
    QDateTime m_now;
};

// Records every requested sleep and returns at once, moving an optional clock forward by the same amount.
// Installs itself as the shared sleeper while it lives.
class FakeSleeper final : public Sleeper {
public:
    explicit FakeSleeper(FakeClock* clock = nullptr);
    ~FakeSleeper() override;

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
    const std::vector<std::chrono::milliseconds>& sleeps() const { return m_sleeps; }

private:
    FakeClock* m_clock;
    std::vector<std::chrono::milliseconds> m_sleeps;
};

// Answers from a fixed script (cycled); installs itself as the shared random source while it lives.
class FixedRandomSource final : public RandomSource {
public:
    explicit FixedRandomSource(std::vector<double> fractions = { 0.5 });
    ~FixedRandomSource() override;

    // `fractions` are positions in [0, 1) within the requested range.
    double uniform(double low, double high) override;
    quint64 bounded(quint64 bound) override;

private:
    double nextFraction();
    std::vector<double> m_fractions;
    size_t m_next = 0;
};

} // namespace tarnwick::test
