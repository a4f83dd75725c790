#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;

// The file routes of the Box API besides the download:
//   GET     /2.0/files/{id}            the file ("fields" selects fields); 404 for a folder's id
//   DELETE  /2.0/files/{id}            204 ("If-Match" guards it); 404 for a folder's id
//   POST    /2.0/files/{id}/copy       {"parent": {"id"}, "name"?, "version"?}: a copy of one version, 201
//   GET     /2.0/files/{id}/versions   the earlier versions, newest first ("offset", "limit")
//   OPTIONS /2.0/files/content         the upload pre-flight {"name", "parent": {"id"}, "size"}: 200 with an upload
//                                      token, 409 "item_name_in_use" naming the file in the way, 404, 403 over quota
class BoxFileRoutes {
public:
    explicit BoxFileRoutes(CloudState& state)
        : m_state(state)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);

private:
    void get(Exchange& exchange);
    void remove(Exchange& exchange);
    void copy(Exchange& exchange);
    void versions(Exchange& exchange);
    void preflight(Exchange& exchange);

    CloudState& m_state;
};

} // namespace tarnwick::fakecloud
