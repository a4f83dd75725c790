#pragma once

#include <QString>
#include <QVariant>

#include <algorithm>
#include <initializer_list>

namespace tarnwick::upload_tunable {

// Whether a stored value is a number (a text such as "512" is not).
inline bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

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
