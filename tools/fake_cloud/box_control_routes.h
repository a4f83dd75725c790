#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// Control routes for Box trees, for tests to seed and inspect:
//   POST /_control/box/accounts/{account}/items  {"parent": "0"|id, "items": [item…]}
//        item: name, folder, content | contentBase64 | size (filled with a pattern), createdTime, modifiedTime,
//        revisions [older versions…], children [item…]
//   GET  /_control/box/accounts/{account}/tree[?folder=id]           ids, names, sizes, sha1s and versions
//   GET  /_control/box/accounts/{account}/files/{id}                 the file's standard form and all its versions
//   GET  /_control/box/accounts/{account}/files/{id}/content[?version=…]
class BoxControlRoutes {
public:
    explicit BoxControlRoutes(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router);

private:
    void seed(Exchange& exchange);
    void tree(Exchange& exchange);
    void file(Exchange& exchange);
    void content(Exchange& exchange);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
