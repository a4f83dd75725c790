#pragma once

#include "tools/fake_cloud/router.h"

#include <QJsonObject>

#include <mutex>
#include <optional>

namespace tarnwick::fakecloud {

// The knobs of the fake's Box API that tests turn over the control API (GET and PUT /_control/box/settings):
//   partSize                   the part size every new upload session answers (Box: 8 MiB)
//   minimumSessionFileSize     the smallest file an upload session takes (Box: 20,000,000 bytes)
//   commitProcessingResponses  how many times each session's commit answers 202 "processing" before it commits
//   commitRetryAfterSeconds    the Retry-After of those answers
//   downloadNotReadyResponses  how many of the next downloads answer 202 "not ready yet" instead of redirecting
//   downloadRetryAfterSeconds  the Retry-After of those answers
class BoxSettings {
public:
    struct Values {
        qint64 partSize = 8 * 1024 * 1024;
        qint64 minimumSessionFileSize = 20000000;
        int commitProcessingResponses = 0;
        int commitRetryAfterSeconds = 1;
        int downloadNotReadyResponses = 0;
        int downloadRetryAfterSeconds = 1;
    };

    Values values() const;
    // Uses up one "not ready" answer of a download: its Retry-After in seconds, or nullopt when none is left.
    std::optional<int> takeDownloadNotReady();

    void registerOn(Router& router);
    void reset();

private:
    QJsonObject toJson() const;
    void update(Exchange& exchange);

    mutable std::mutex m_mutex;
    Values m_values;
};

} // namespace tarnwick::fakecloud
