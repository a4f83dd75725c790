#pragma once

#include "app/providers/google_drive/drive_request.h"
#include "app/providers/google_drive/http_exchange.h"
#include "app/services/network/upload_session.h"
#include "core/cancellation_token.h"

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick {

class AsyncSemaphore;

// The connections Drive uploads share: at most `perHostLimit` requests are in flight at once, whoever sends them
// and from whichever thread. Requests go out through the provider network's transfer layer. A retry that waits after a
// transport failure is a held transfer: the wake and network handler sees it through allTasks() and ends the wait early
// once the computer wakes or the network is back.
//
// Shared by every upload of the process and used from any thread; each request runs on the calling thread.
class DriveUploadSession final : public UploadSession, public std::enable_shared_from_this<DriveUploadSession> {
public:
    explicit DriveUploadSession(int perHostLimit);
    ~DriveUploadSession() override;

    int perHostLimit() const { return m_perHostLimit; }

    // Sends one request once a connection is free and returns any HTTP answer it gets. A request without an HTTP
    // answer throws NetworkRequestError; one that `cancellation` ended throws StorageError::cancelled().
    QCoro::Task<HttpReply> send(DriveRequest request, CancellationToken cancellation = {});

    // Waits `delay` before the next attempt at `url`. With `heldForNetwork` (the attempt failed in transport), the
    // wait is a held transfer that resume() ends early. Answers false when `cancellation` ended it.
    QCoro::Task<bool> waitBeforeRetry(
        QUrl url, std::chrono::milliseconds delay, bool heldForNetwork, CancellationToken cancellation);

    std::vector<std::shared_ptr<UploadSessionTask>> allTasks() override;

private:
    class HeldTransfer;

    QCoro::Task<HttpReply> transfer(DriveRequest request, CancellationToken cancellation);

    const int m_perHostLimit;
    std::shared_ptr<AsyncSemaphore> m_connections;
    std::mutex m_mutex;
    std::vector<std::weak_ptr<HeldTransfer>> m_held;
};

} // namespace tarnwick
