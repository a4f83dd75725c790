#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;
class DropboxSettings;

// "files/list_folder" and "files/list_folder/continue". A listing answers a page of entries with "has_more" and an
// opaque cursor; the continuation answers the entries created after the last one the cursor has seen, so paging
// through a folder that changes meanwhile neither repeats nor skips an entry. A listing without "limit" answers
// pages of the size set over the control API. Deletions and changes of existing entries are not reported.
class DropboxListRoutes {
public:
    DropboxListRoutes(CloudState& state, DropboxSettings& settings)
        : m_state(state)
        , m_settings(settings)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

private:
    struct Cursor;

    void list(Exchange& exchange);
    void next(Exchange& exchange);
    void answerPage(Exchange& exchange, const Cursor& cursor);

    CloudState& m_state;
    DropboxSettings& m_settings;
};

} // namespace tarnwick::fakecloud
