#pragma once

#include "core/platform/provider_transport.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick {

class CurlTransfer;

// The transfer layer of every request to a provider host, on libcurl.
//
// One thread of its own runs a libcurl multi handle: it keeps connections alive per host and reuses them (TLS
// sessions too), sends bodies as the connection takes them and hands answers over as they arrive, so neither the
// window's thread nor a worker ever waits on a socket. Senders await a future; their coroutines resume on their own
// thread. Each request fails as timed out once no byte moved for its transfer time-out (connecting included), in
// either direction, the bytes the peer takes out of the socket counted, never because a large body takes long
// (NoProgressClock); cancelling ends it at once. A proxy comes from the environment (ProxySettings).
// How many requests run at once per host is the callers' business (their own semaphores).
//
// The thread starts with the first request and stops when the application object goes; a request after that starts
// it again.
class TransferEngine final : public ProviderTransport {
public:
    static TransferEngine& shared();
    // Makes shared() the transport of ProviderNetwork.
    static void install();

    TransferEngine();
    ~TransferEngine() override;
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // Any HTTP answer is returned whatever its status. No answer throws NetworkRequestError; `cancellation` ends the
    // request with NetworkRequestError::cancelled; a failing body or sink throws its own error.
    QCoro::Task<HttpReply> send(ProviderRequest request, CancellationToken cancellation) override;

    // Ends the thread once the requests in flight failed as cancelled.
    void stop();

private:
    struct Loop;

    void submit(const std::shared_ptr<CurlTransfer>& transfer);
    void cancel(const std::shared_ptr<CurlTransfer>& transfer);

    std::mutex m_mutex;
    std::shared_ptr<Loop> m_loop;
    std::thread m_thread;
};

} // namespace tarnwick
