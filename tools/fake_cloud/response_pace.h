#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick::fakecloud {

// How the body of a reply goes out when a fault slows it: one pause once `pauseAfter` bytes went out, and pieces of
// `pieceBytes` (0: as large as the server writes) with `intervalMs` before each piece after the first.
struct ResponsePace {
    std::optional<uint64_t> pauseAfter;
    int pauseMs = 0;
    uint64_t pieceBytes = 0;
    int intervalMs = 0;

    bool isSet() const { return pauseAfter.has_value() || pieceBytes > 0; }
};

// How the body of a request is read when a fault slows it: pieces of `pieceBytes` (0: as fast as it comes) with
// `intervalMs` before each piece after the first.
struct RequestPace {
    uint64_t pieceBytes = 0;
    int intervalMs = 0;
};

} // namespace tarnwick::fakecloud
