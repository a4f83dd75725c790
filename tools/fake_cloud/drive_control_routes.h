#pragma once

#include "tools/fake_cloud/router.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tarnwick::fakecloud {

struct CloudState;
struct Item;

// Control routes for Drive trees, for tests to seed and inspect:
//   POST /_control/drive/accounts/{account}/items  {"parent": "root"|"appDataFolder"|id, "items": [item…]}
//        item: name, folder, mimeType, content | contentBase64 | size (filled with a pattern), appProperties,
//        properties, createdTime, modifiedTime, trashed, revisions [older contents…], children [item…]
//   GET  /_control/drive/accounts/{account}/tree?space=drive|appDataFolder
//   GET  /_control/drive/accounts/{account}/files/{id}            (every field, and all revisions)
//   GET  /_control/drive/accounts/{account}/files/{id}/content[?revisionId=…]
class DriveControlRoutes {
public:
    explicit DriveControlRoutes(CloudState& state)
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
