#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::fakecloud {

// What a "Range" request header asks of a body of `length` bytes: "bytes=first-last", "bytes=first-" or
// "bytes=-suffixLength". A last position past the end means the end.
struct ByteRangeRequest {
    enum class Kind {
        Whole, // no header, or one a server may ignore: another unit, several ranges, bad syntax
        Slice, // first…last (inclusive), inside the body
        Unsatisfiable, // starts at or past the end, or asks for an empty suffix
    };
    Kind kind = Kind::Whole;
    uint64_t first = 0;
    uint64_t last = 0;

    uint64_t sliceLength() const { return last - first + 1; }
    static ByteRangeRequest parse(const std::string& header, uint64_t length);
};

} // namespace tarnwick::fakecloud
