#include "tools/fake_cloud/drive_api.h"

#include "tools/fake_cloud/drive_errors.h"

namespace tarnwick::fakecloud {

DriveApi::DriveApi(CloudState& state)
    : m_files(state)
    , m_list(state)
    , m_resumable(state)
    , m_simple(state)
    , m_revisions(state)
    , m_control(state)
{
}

void DriveApi::registerRoutes(Router& router)
{
    const ErrorWriter errors = driveErrors::writeFault;
    m_list.registerOn(router, host, errors);
    m_files.registerOn(router, host, errors);
    m_revisions.registerOn(router, host, errors);
    // Resumable before the one-request uploads: those end with a catch-all for a missing uploadType.
    m_resumable.registerOn(router, host, errors);
    m_simple.registerOn(router, host, errors);
    m_control.registerOn(router);
}

void DriveApi::describeEndpoints(const HostUrl& hostUrl, QJsonObject& document) const
{
    document.insert(QStringLiteral("googleDriveApi"), QString::fromStdString(hostUrl(host)));
}

} // namespace tarnwick::fakecloud
