#pragma once

#include <QString>

#include <algorithm>
#include <initializer_list>

namespace tarnwick::upload_tunable {

// Reading an integer tunable: unset, zero or negative gives the default; anything else is kept within the bounds.
inline qint64 read(qint64 stored, qint64 fallback, qint64 low, qint64 high)
{
    if (stored <= 0)
        return fallback;
    return std::min(std::max(stored, low), high);
}

// Writing one: always within the bounds.
inline qint64 clamp(qint64 value, qint64 low, qint64 high)
{
    return std::min(std::max(value, low), high);
}

template <typename T> T member(const T& value, std::initializer_list<T> allowed, const T& fallback)
{
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end() ? value : fallback;
}

} // namespace tarnwick::upload_tunable
