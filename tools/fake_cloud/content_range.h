#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarnwick::fakecloud {

// A Content-Range request header of Google's resumable uploads: "bytes 0-262143/1000000" for data,
// "bytes */1000000" for a status query; "*" as total while the size is not yet known.
struct ContentRange {
    bool statusQuery = false;
    uint64_t first = 0;
    uint64_t last = 0;
    std::optional<uint64_t> total;

    uint64_t length() const { return statusQuery ? 0 : last - first + 1; }
    // nullopt when the text is not of that form.
    static std::optional<ContentRange> parse(const std::string& text);
};

} // namespace tarnwick::fakecloud
