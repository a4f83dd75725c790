#pragma once

#include <QtGlobal>

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <utility>

namespace tarnwick {

// Checked integer conversions and arithmetic for values read from files and preferences. A value that does not fit
// the target is absent (or, for saturated(), pinned to the nearest bound) instead of wrapping around or being
// undefined, so a damaged or hostile number can never turn into a plausible one.
class IntegerRange {
public:
    IntegerRange() = delete;

    // `value` as T when T can hold it.
    template <std::integral T, std::integral U> static constexpr std::optional<T> narrowed(U value)
    {
        if (!std::in_range<T>(value))
            return std::nullopt;
        return static_cast<T>(value);
    }

    // `value` as T, pinned to T's smallest or largest value when it lies outside.
    template <std::integral T, std::integral U> static constexpr T saturated(U value)
    {
        if (std::cmp_less(value, std::numeric_limits<T>::min()))
            return std::numeric_limits<T>::min();
        if (std::cmp_greater(value, std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return static_cast<T>(value);
    }

    // The integer part of `value` as T, pinned to T's bounds; NaN gives 0. For computed amounts, where "more than
    // fits" means "as much as allowed".
    template <std::integral T = qint64> static T saturated(double value)
    {
        if (std::isnan(value))
            return 0;
        if (const std::optional<T> whole = truncated<T>(value))
            return *whole;
        return value < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    }

    // The integer part of `value` as T; absent for NaN, the infinities and anything outside T's range.
    template <std::integral T = qint64> static std::optional<T> truncated(double value)
    {
        if (!std::isfinite(value))
            return std::nullopt;
        const double whole = std::trunc(value);
        // T's bounds are −2^digits (or 0) and 2^digits − 1; both powers of two are exact doubles, the bound below
        // 2^digits often is not.
        const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
        const double lower = static_cast<double>(std::numeric_limits<T>::min());
        if (whole < lower || whole >= upper)
            return std::nullopt;
        return static_cast<T>(whole);
    }

    // `value` rounded to the nearest integer (halves away from zero) as T, when it fits.
    template <std::integral T = qint64> static std::optional<T> rounded(double value)
    {
        return truncated<T>(std::round(value));
    }

    // value × factor + offset, absent when any step overflows.
    static std::optional<qint64> multiplyAdd(qint64 value, qint64 factor, qint64 offset);
};

} // namespace tarnwick
