#pragma once

#include <QString>

#include <cstddef>
#include <optional>

namespace tarnwick {

// One case of a text-valued enumeration and the raw text stored for it.
template <typename E> struct RawValueEntry {
    E value;
    const char* text;
};

template <typename E, std::size_t N> QString rawValueIn(const RawValueEntry<E> (&table)[N], E value)
{
    for (const RawValueEntry<E>& entry : table) {
        if (entry.value == value)
            return QString::fromLatin1(entry.text);
    }
    return {};
}

// Exact comparison: another letter case is no raw value.
template <typename E, std::size_t N>
std::optional<E> valueForRawText(const RawValueEntry<E> (&table)[N], const QString& text)
{
    for (const RawValueEntry<E>& entry : table) {
        if (text == QLatin1String(entry.text))
            return entry.value;
    }
    return std::nullopt;
}

} // namespace tarnwick
