#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace tarnwick::fakecloud {

// The whole of `text` as a decimal number of type T; nullopt when it is empty, has anything else in it, or does not
// fit. The protocols' numbers (lengths, offsets, ids) have no sign, no spaces and no leading "+".
template <class T> std::optional<T> parseDecimal(std::string_view text)
{
    T value {};
    if (text.empty() || text.front() == '-')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace tarnwick::fakecloud
