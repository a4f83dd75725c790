#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// GET /2.0/folders/{id}/items: a page of a folder's items, folders first, then by "sort" (name, id, date or size)
// and "direction". Offset paging ("offset" up to 10000, "limit" up to 1000, default 100; the answer carries
// "total_count") or, with "usemarker=true", marker paging ("marker", absent or "0" for the first page; the answer's
// "next_marker" names the next page, null on the last).
// Entries are mini forms; "fields" adds the fields it names.
class BoxFolderItemsRoute {
public:
    explicit BoxFolderItemsRoute(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

    static constexpr qint64 maximumLimit = 1000;
    static constexpr qint64 maximumOffset = 10000;

private:
    void list(Exchange& exchange);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
