#pragma once

#include "tools/fake_cloud/router.h"

#include <QString>

#include <map>
#include <mutex>

namespace tarnwick::fakecloud {

class BoxSettings;
struct CloudState;

// Box downloads: GET /2.0/files/{id}/content[?version=…] answers 302 with a "Location" of a short-lived download
// link, which serves the bytes (with "Range") without any bearer token, as dl.boxcloud.com does; or, while the
// settings hold "not ready" answers, 202 with "Retry-After". The links live on the API host, the only one besides the
// upload host whose TLS certificate the client trusts; a link fetched with an "Authorization" header is counted as
// "box.download.authorized" instead of "box.download".
class BoxDownloadRoutes {
public:
    BoxDownloadRoutes(CloudState& state, BoxSettings& settings)
        : m_state(state)
        , m_settings(settings)
    {
    }

    void registerOn(Router& router, const std::string& host, const ErrorWriter& errors);
    void reset();

    static constexpr qint64 linkLifetimeMs = 15 * 60 * 1000;

private:
    struct Link {
        QString blobId;
        QString name;
        qint64 expiresAtMs = 0;
    };

    void content(Exchange& exchange);
    void download(Exchange& exchange);

    CloudState& m_state;
    BoxSettings& m_settings;
    std::mutex m_mutex;
    std::map<QString, Link> m_links;
};

} // namespace tarnwick::fakecloud
