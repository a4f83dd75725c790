#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// The folder routes of the Box API besides the listing:
//   GET    /2.0/folders/{id}        the folder, with the first 100 of its items as "item_collection"
//   POST   /2.0/folders             {"name", "parent": {"id"}}: a new folder, 201
//   POST   /2.0/folders/{id}/copy   {"parent": {"id"}, "name"?}: a copy of the folder and everything in it, 201
//   DELETE /2.0/folders/{id}        204; a folder with items only with "recursive=true"
// Names are unique in a folder without regard to letter case (409 "item_name_in_use"); "fields" selects fields and
// "If-Match" guards the delete.
class BoxFolderRoutes {
public:
    explicit BoxFolderRoutes(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

private:
    void get(Exchange& exchange);
    void create(Exchange& exchange);
    void copy(Exchange& exchange);
    void remove(Exchange& exchange);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
