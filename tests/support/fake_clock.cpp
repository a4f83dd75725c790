#include "tests/support/fake_clock.h"

namespace tarnwick::test {

FakeClock::FakeClock(QDateTime start)
    : m_now(std::move(start))
{
    Clock::setSharedForTesting(this);
}

FakeClock::~FakeClock()
{
    Clock::setSharedForTesting(nullptr);
}

FakeSleeper::FakeSleeper(FakeClock* clock)
    : m_clock(clock)
{
    Sleeper::setSharedForTesting(this);
}

FakeSleeper::~FakeSleeper()
{
    Sleeper::setSharedForTesting(nullptr);
}

QCoro::Task<void> FakeSleeper::sleep(std::chrono::milliseconds duration)
{
    m_sleeps.push_back(duration);
    if (m_clock)
        m_clock->advance(duration);
    co_return;
}

FixedRandomSource::FixedRandomSource(std::vector<double> fractions)
    : m_fractions(std::move(fractions))
{
    if (m_fractions.empty())
        m_fractions.push_back(0.5);
    RandomSource::setSharedForTesting(this);
}

FixedRandomSource::~FixedRandomSource()
{
    RandomSource::setSharedForTesting(nullptr);
}

double FixedRandomSource::nextFraction()
{
    const double fraction = m_fractions[m_next % m_fractions.size()];
    ++m_next;
    return fraction;
}

double FixedRandomSource::uniform(double low, double high)
{
    return low + nextFraction() * (high - low);
}

quint64 FixedRandomSource::bounded(quint64 bound)
{
    if (bound == 0)
        return 0;
    return std::min<quint64>(bound - 1, static_cast<quint64>(nextFraction() * static_cast<double>(bound)));
}

} // namespace tarnwick::test
