#include "app/providers/google_drive/drive_upload_session.h"

#include "app/engine/concurrency/async_semaphore.h"
#include "app/providers/google_drive/connection_permit.h"
#include "app/providers/google_drive/drive_log_text.h"
#include "app/providers/google_drive/http_exchange.h"
#include "app/services/app_logger.h"
#include "app/services/errors/network_request_error.h"
#include "core/sleeper.h"
#include "core/storage/storage_error.h"

#include <algorithm>

namespace tarnwick {

// A retry wait after a transport failure, as the wake and network handler sees it.
class DriveUploadSession::HeldTransfer final : public UploadSessionTask {
public:
    bool isSuspended() const override { return !m_wake.isCancelled(); }
    void resume() override { m_wake.cancel(); }

    const CancellationToken& wake() const { return m_wake; }

private:
    CancellationToken m_wake;
};

DriveUploadSession::DriveUploadSession(int perHostLimit)
    : m_perHostLimit(std::max(1, perHostLimit))
    , m_connections(std::make_shared<AsyncSemaphore>(m_perHostLimit))
{
}

DriveUploadSession::~DriveUploadSession() = default;

QCoro::Task<HttpReply> DriveUploadSession::send(DriveRequest request, CancellationToken cancellation)
{
    auto waiting = m_connections->wait(cancellation);
    const bool granted = co_await std::move(waiting);
    if (!granted)
        throw StorageError::cancelled();
    const ConnectionPermit permit(m_connections);
    auto sending = transfer(std::move(request), cancellation);
    HttpReply reply = co_await std::move(sending);
    co_return reply;
}

QCoro::Task<HttpReply> DriveUploadSession::transfer(DriveRequest request, CancellationToken cancellation)
{
    std::optional<HttpReply> reply;
    try {
        auto exchanging = HttpExchange::send(std::move(request), cancellation);
        reply = co_await std::move(exchanging);
    } catch (const NetworkRequestError& error) {
        // The upload engine tells a cancelled upload by the storage error, whichever request it was in.
        if (error.code() != NetworkRequestError::cancelled || !cancellation.isCancelled())
            throw;
    }
    if (!reply)
        throw StorageError::cancelled();
    co_return std::move(*reply);
}

QCoro::Task<bool> DriveUploadSession::waitBeforeRetry(
    QUrl url, std::chrono::milliseconds delay, bool heldForNetwork, CancellationToken cancellation)
{
    if (cancellation.isCancelled())
        co_return false;
    std::shared_ptr<HeldTransfer> held = std::make_shared<HeldTransfer>();
    if (heldForNetwork) {
        AppLogger::log(QStringLiteral("[DriveUploadManager] Task waiting for connectivity: ")
                + DriveLogText::shortened(url.isEmpty() ? QStringLiteral("unknown") : url.toString()),
            LogLevel::Warn);
        std::lock_guard guard(m_mutex);
        std::erase_if(m_held, [](const std::weak_ptr<HeldTransfer>& entry) { return entry.expired(); });
        m_held.push_back(held);
    }
    // Either the caller's cancellation or a resume ends the wait.
    const CancellationToken wake = held->wake();
    QObject link;
    cancellation.onCancelled(&link, [wake] { wake.cancel(); });
    auto sleeping = Sleeper::shared().sleepCancellable(delay, wake);
    co_await std::move(sleeping);
    held->resume();
    co_return !cancellation.isCancelled();
}

std::vector<std::shared_ptr<UploadSessionTask>> DriveUploadSession::allTasks()
{
    std::lock_guard guard(m_mutex);
    std::vector<std::shared_ptr<UploadSessionTask>> tasks;
    for (const std::weak_ptr<HeldTransfer>& entry : m_held) {
        if (std::shared_ptr<HeldTransfer> transfer = entry.lock())
            tasks.push_back(std::move(transfer));
    }
    return tasks;
}

} // namespace tarnwick
