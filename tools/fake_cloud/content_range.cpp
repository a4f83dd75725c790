#include "tools/fake_cloud/content_range.h"

#include "tools/fake_cloud/decimal_number.h"

namespace tarnwick::fakecloud {

std::optional<ContentRange> ContentRange::parse(const std::string& text)
{
    std::string_view view(text);
    if (!view.starts_with("bytes "))
        return std::nullopt;
    view.remove_prefix(6);
    const size_t slash = view.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::string_view range = view.substr(0, slash);
    const std::string_view total = view.substr(slash + 1);

    ContentRange result;
    if (total != "*") {
        result.total = parseDecimal<uint64_t>(total);
        if (!result.total)
            return std::nullopt;
    }
    if (range == "*") {
        result.statusQuery = true;
        return result;
    }
    const size_t dash = range.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::optional<uint64_t> first = parseDecimal<uint64_t>(range.substr(0, dash));
    const std::optional<uint64_t> last = parseDecimal<uint64_t>(range.substr(dash + 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    if (result.total && *last >= *result.total)
        return std::nullopt;
    result.first = *first;
    result.last = *last;
    return result;
}

} // namespace tarnwick::fakecloud
