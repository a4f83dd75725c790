#pragma once

#include "tools/fake_cloud/box_control_routes.h"
#include "tools/fake_cloud/box_download_routes.h"
#include "tools/fake_cloud/box_file_routes.h"
#include "tools/fake_cloud/box_folder_items_route.h"
#include "tools/fake_cloud/box_folder_routes.h"
#include "tools/fake_cloud/box_oauth.h"
#include "tools/fake_cloud/box_settings.h"
#include "tools/fake_cloud/box_token_exchange.h"
#include "tools/fake_cloud/box_upload_routes.h"
#include "tools/fake_cloud/box_upload_session_routes.h"
#include "tools/fake_cloud/box_user_routes.h"
#include "tools/fake_cloud/provider_api.h"

namespace tarnwick::fakecloud {

struct CloudState;

// Box 2.0 and what goes with it, each on a host of its own: the API host ("box-api": /2.0/…, the OAuth token
// endpoint and the download links), the upload host ("box-upload": /api/2.0/files/…), the account host
// ("box-account": the authorization page) and the app maker's token-exchange backend ("box-token-exchange"), with
// their control routes.
class BoxApi final : public ProviderApi {
public:
    static constexpr const char* apiHost = "box-api";
    static constexpr const char* uploadHost = "box-upload";

    BoxApi(CloudState& state, const QString& clientSecret);

    std::vector<std::string> hosts() const override
    {
        return { apiHost, uploadHost, BoxOAuth::accountHost, BoxTokenExchange::host };
    }
    void registerRoutes(Router& router) override;
    void describeEndpoints(const HostUrl& hostUrl, QJsonObject& document) const override;
    void reset() override;

private:
    BoxSettings m_settings;
    BoxOAuth m_oauth;
    BoxTokenExchange m_backend;
    BoxUserRoutes m_users;
    BoxFolderItemsRoute m_items;
    BoxFolderRoutes m_folders;
    BoxFileRoutes m_files;
    BoxDownloadRoutes m_downloads;
    BoxUploadRoutes m_uploads;
    BoxUploadSessionRoutes m_sessions;
    BoxControlRoutes m_control;
};

} // namespace tarnwick::fakecloud
