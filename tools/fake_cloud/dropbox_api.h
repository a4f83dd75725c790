#pragma once

#include "tools/fake_cloud/dropbox_account_route.h"
#include "tools/fake_cloud/dropbox_content_routes.h"
#include "tools/fake_cloud/dropbox_control_routes.h"
#include "tools/fake_cloud/dropbox_file_routes.h"
#include "tools/fake_cloud/dropbox_list_routes.h"
#include "tools/fake_cloud/dropbox_oauth_routes.h"
#include "tools/fake_cloud/dropbox_settings.h"
#include "tools/fake_cloud/dropbox_upload_session_routes.h"
#include "tools/fake_cloud/provider_api.h"

namespace tarnwick::fakecloud {

struct CloudState;

// The Dropbox API v2 subset on its three hosts, as Dropbox splits them: "dropbox-api" (api.dropboxapi.com: the RPC
// routes with JSON bodies, and the OAuth token endpoint), "dropbox-content" (content.dropboxapi.com: uploads,
// upload sessions and downloads, with their arguments in "Dropbox-API-Arg") and "dropbox-www" (www.dropbox.com: the
// authorization page). Items live in the shared tree under the provider "dropbox", upload sessions in the shared
// session store.
class DropboxApi final : public ProviderApi {
public:
    static constexpr const char* apiHost = "dropbox-api";
    static constexpr const char* contentHost = "dropbox-content";
    static constexpr const char* webHost = "dropbox-www";

    explicit DropboxApi(CloudState& state);

    std::vector<std::string> hosts() const override { return { apiHost, contentHost, webHost }; }
    void registerRoutes(Router& router) override;
    void describeEndpoints(const HostUrl& hostUrl, QJsonObject& document) const override;
    void reset() override;

private:
    DropboxSettings m_settings;
    DropboxOAuthRoutes m_oauth;
    DropboxAccountRoute m_account;
    DropboxFileRoutes m_files;
    DropboxListRoutes m_list;
    DropboxUploadSessionRoutes m_sessions;
    DropboxContentRoutes m_content;
    DropboxControlRoutes m_control;
};

} // namespace tarnwick::fakecloud
