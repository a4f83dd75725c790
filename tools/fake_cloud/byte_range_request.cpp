#include "tools/fake_cloud/byte_range_request.h"

#include "tools/fake_cloud/decimal_number.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace tarnwick::fakecloud {

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool startsWithBytesUnit(std::string_view text)
{
    constexpr std::string_view unit = "bytes=";
    if (text.size() < unit.size())
        return false;
    for (size_t i = 0; i < unit.size(); ++i) {
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(text[i]))) != unit[i])
            return false;
    }
    return true;
}

} // namespace

ByteRangeRequest ByteRangeRequest::parse(const std::string& header, uint64_t length)
{
    ByteRangeRequest whole;
    std::string_view text = trimmed(header);
    if (!startsWithBytesUnit(text))
        return whole;
    text = trimmed(text.substr(6));
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos || text.find(',') != std::string_view::npos)
        return whole;
    const std::string_view firstText = trimmed(text.substr(0, dash));
    const std::string_view lastText = trimmed(text.substr(dash + 1));

    ByteRangeRequest request;
    if (firstText.empty()) {
        const std::optional<uint64_t> suffix = parseDecimal<uint64_t>(lastText);
        if (!suffix)
            return whole;
        if (*suffix == 0 || length == 0) {
            request.kind = Kind::Unsatisfiable;
            return request;
        }
        request.kind = Kind::Slice;
        request.first = *suffix >= length ? 0 : length - *suffix;
        request.last = length - 1;
        return request;
    }
    const std::optional<uint64_t> first = parseDecimal<uint64_t>(firstText);
    const std::optional<uint64_t> last
        = lastText.empty() ? std::optional<uint64_t>(UINT64_MAX) : parseDecimal<uint64_t>(lastText);
    if (!first || !last || *last < *first)
        return whole;
    if (*first >= length) {
        request.kind = Kind::Unsatisfiable;
        return request;
    }
    request.kind = Kind::Slice;
    request.first = *first;
    request.last = std::min(*last, length - 1);
    return request;
}

} // namespace tarnwick::fakecloud
