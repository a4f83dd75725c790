#pragma once

#include "tools/fake_cloud/drive_control_routes.h"
#include "tools/fake_cloud/drive_file_routes.h"
#include "tools/fake_cloud/drive_list_route.h"
#include "tools/fake_cloud/drive_resumable_upload_routes.h"
#include "tools/fake_cloud/drive_revision_routes.h"
#include "tools/fake_cloud/drive_simple_upload_routes.h"
#include "tools/fake_cloud/provider_api.h"

namespace tarnwick::fakecloud {

struct CloudState;

// The Google Drive v3 subset on the host "googleapis" (which, as www.googleapis.com does, serves both /drive/v3
// and /upload/drive/v3), with its control routes.
class DriveApi final : public ProviderApi {
public:
    static constexpr const char* host = "googleapis";

    explicit DriveApi(CloudState& state);

    std::vector<std::string> hosts() const override { return { host }; }
    void registerRoutes(Router& router) override;
    void describeEndpoints(const HostUrl& hostUrl, QJsonObject& document) const override;

private:
    DriveFileRoutes m_files;
    DriveListRoute m_list;
    DriveResumableUploadRoutes m_resumable;
    DriveSimpleUploadRoutes m_simple;
    DriveRevisionRoutes m_revisions;
    DriveControlRoutes m_control;
};

} // namespace tarnwick::fakecloud
