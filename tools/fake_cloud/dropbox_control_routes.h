#pragma once

#include "tools/fake_cloud/router.h"

namespace tarnwick::fakecloud {

struct CloudState;
class DropboxSettings;
class DropboxUploadSessionRoutes;

// Control routes for Dropbox trees, sessions and settings, for tests to seed and inspect:
//   POST /_control/dropbox/accounts/{account}/items  {"parent": ""|"/path", "items": [item…]}
//        item: name, folder, content | contentBase64 | size (filled with a pattern), clientModified,
//        serverModified, revisions [older contents…], children [item…]; missing parent folders are created
//   GET  /_control/dropbox/accounts/{account}/tree
//   GET  /_control/dropbox/accounts/{account}/content?path=/a/b | ?rev=…
//   GET  /_control/dropbox/sessions/{id}
//   GET|PUT /_control/dropbox/settings  {"listPageSize": n}
class DropboxControlRoutes {
public:
    DropboxControlRoutes(CloudState& state, DropboxSettings& settings, DropboxUploadSessionRoutes& sessions)
        : m_state(state)
        , m_settings(settings)
        , m_sessions(sessions)
    {
    }

    void registerOn(Router& router);

private:
    void seed(Exchange& exchange);
    void tree(Exchange& exchange);
    void content(Exchange& exchange);
    void session(Exchange& exchange);
    void updateSettings(Exchange& exchange);
    QJsonObject settingsJson() const;

    CloudState& m_state;
    DropboxSettings& m_settings;
    DropboxUploadSessionRoutes& m_sessions;
};

} // namespace tarnwick::fakecloud
