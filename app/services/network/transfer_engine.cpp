#include "app/services/network/transfer_engine.h"

#include "app/services/network/curl_transfer.h"
#include "app/services/network/transfer_failure.h"
#include "app/services/network/transfer_sockets.h"
#include "core/platform/provider_network.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QObject>

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <utility>

namespace tarnwick {

namespace {

// The longest the thread sleeps without looking at its requests' deadlines.
constexpr long longestWaitMs = 1000;
// Idle connections kept for reuse, over all hosts.
constexpr long keptConnections = 64;

void initializeLibraryOnce()
{
    static const bool initialized = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    Q_UNUSED(initialized);
}

} // namespace

// The thread's side: the multi handle and the requests it runs. Senders only append to the two queues (under the
// mutex) and wake the thread; everything else belongs to the thread.
struct TransferEngine::Loop {
    Loop()
        : multi(curl_multi_init())
        , share(curl_share_init())
    {
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, keptConnections);
        // Every new connection to a host resumes the TLS session of an earlier one.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    ~Loop()
    {
        curl_multi_cleanup(multi);
        curl_share_cleanup(share);
    }

    void wake() { curl_multi_wakeup(multi); }

    void run();
    bool takeQueues(
        std::vector<std::shared_ptr<CurlTransfer>>& incoming, std::vector<std::shared_ptr<CurlTransfer>>& cancelling);
    void admit(std::shared_ptr<CurlTransfer> transfer);
    // Ends a transfer with `failure` (nothing for none).
    void end(std::shared_ptr<CurlTransfer> transfer, std::exception_ptr failure);
    std::shared_ptr<CurlTransfer> detach(CURL* handle);
    void collectFinished();
    void failStalled();
    int waitMilliseconds();
    void failEverything();

    // Declared first: the connections the multi handle closes when it goes use it.
    TransferSockets sockets;
    CURLM* multi;
    CURLSH* share;
    std::mutex mutex;
    std::vector<std::shared_ptr<CurlTransfer>> submitted;
    std::vector<std::shared_ptr<CurlTransfer>> cancelled;
    bool stopping = false;
    std::map<CURL*, std::shared_ptr<CurlTransfer>> active;
};

void TransferEngine::Loop::run()
{
    std::vector<std::shared_ptr<CurlTransfer>> incoming;
    std::vector<std::shared_ptr<CurlTransfer>> cancelling;
    while (takeQueues(incoming, cancelling)) {
        for (std::shared_ptr<CurlTransfer>& transfer : incoming)
            admit(std::move(transfer));
        for (std::shared_ptr<CurlTransfer>& transfer : cancelling) {
            CURL* const handle = std::exchange(transfer, nullptr)->handle();
            end(detach(handle), std::make_exception_ptr(TransferFailure::cancelled()));
        }
        incoming.clear();
        cancelling.clear();
        int running = 0;
        curl_multi_perform(multi, &running);
        collectFinished();
        failStalled();
        curl_multi_poll(multi, nullptr, 0, waitMilliseconds(), nullptr);
    }
    failEverything();
}

bool TransferEngine::Loop::takeQueues(
    std::vector<std::shared_ptr<CurlTransfer>>& incoming, std::vector<std::shared_ptr<CurlTransfer>>& cancelling)
{
    const std::lock_guard lock(mutex);
    incoming.swap(submitted);
    cancelling.swap(cancelled);
    if (!stopping)
        return true;
    // Whatever was still queued ends with the rest.
    for (std::shared_ptr<CurlTransfer>& transfer : incoming)
        end(std::move(transfer), std::make_exception_ptr(TransferFailure::cancelled()));
    incoming.clear();
    return false;
}

void TransferEngine::Loop::admit(std::shared_ptr<CurlTransfer> transfer)
{
    transfer->begin(sockets);
    curl_easy_setopt(transfer->handle(), CURLOPT_SHARE, share);
    if (curl_multi_add_handle(multi, transfer->handle()) != CURLM_OK) {
        curl_easy_setopt(transfer->handle(), CURLOPT_SHARE, nullptr);
        end(std::move(transfer),
            std::make_exception_ptr(NetworkRequestError(
                NetworkRequestError::unknown, QStringLiteral("The transfer could not be started."))));
        return;
    }
    CURL* const handle = transfer->handle();
    active.emplace(handle, std::move(transfer));
}

void TransferEngine::Loop::end(std::shared_ptr<CurlTransfer> transfer, std::exception_ptr failure)
{
    if (!transfer)
        return;
    transfer->fail(std::move(failure));
    CurlTransfer::publish(std::move(transfer));
}

std::shared_ptr<CurlTransfer> TransferEngine::Loop::detach(CURL* handle)
{
    const auto found = active.find(handle);
    if (found == active.end())
        return nullptr;
    std::shared_ptr<CurlTransfer> transfer = std::move(found->second);
    active.erase(found);
    curl_multi_remove_handle(multi, handle);
    // The handle may be released after this thread and its share are gone.
    curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
    return transfer;
}

void TransferEngine::Loop::collectFinished()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* const handle = message->easy_handle;
        const CURLcode result = message->data.result;
        std::shared_ptr<CurlTransfer> transfer = detach(handle);
        if (!transfer)
            continue;
        if (transfer->restartOnFreshConnection(result)) {
            admit(std::move(transfer));
            continue;
        }
        transfer->complete(result);
        CurlTransfer::publish(std::move(transfer));
    }
}

void TransferEngine::Loop::failStalled()
{
    const auto now = CurlTransfer::Clock::now();
    std::vector<CURL*> stalled;
    for (const auto& [handle, transfer] : active) {
        transfer->watchConnection(now);
        if (transfer->stallDeadline() <= now)
            stalled.push_back(handle);
    }
    for (CURL* handle : stalled)
        end(detach(handle), std::make_exception_ptr(TransferFailure::stalled()));
}

int TransferEngine::Loop::waitMilliseconds()
{
    long wait = -1;
    curl_multi_timeout(multi, &wait);
    if (wait < 0 || wait > longestWaitMs)
        wait = longestWaitMs;
    const auto now = CurlTransfer::Clock::now();
    for (const auto& [handle, transfer] : active) {
        const auto untilStall
            = std::chrono::duration_cast<std::chrono::milliseconds>(transfer->stallDeadline() - now).count() + 1;
        wait = std::clamp<long>(untilStall, 0, wait);
    }
    return static_cast<int>(wait);
}

void TransferEngine::Loop::failEverything()
{
    while (!active.empty())
        end(detach(active.begin()->first), std::make_exception_ptr(TransferFailure::cancelled()));
}

TransferEngine& TransferEngine::shared()
{
    static TransferEngine* instance = new TransferEngine();
    return *instance;
}

void TransferEngine::install()
{
    ProviderNetwork::setTransport(&shared());
}

TransferEngine::TransferEngine()
{
    initializeLibraryOnce();
}

TransferEngine::~TransferEngine()
{
    stop();
}

QCoro::Task<HttpReply> TransferEngine::send(ProviderRequest request, CancellationToken cancellation)
{
    if (cancellation.isCancelled())
        throw TransferFailure::cancelled();
    const std::shared_ptr<CurlTransfer> transfer = std::make_shared<CurlTransfer>(std::move(request));
    // Lives on this thread until the answer is in: progress reports and the cancellation arrive through it.
    QObject receiver;
    transfer->setProgressReceiver(&receiver);
    const QFuture<void> finished = transfer->future();
    cancellation.onCancelled(&receiver, [this, transfer] { cancel(transfer); });
    submit(transfer);
    if (cancellation.isCancelled())
        cancel(transfer);
    co_await finished;
    co_return transfer->takeReply();
}

void TransferEngine::submit(const std::shared_ptr<CurlTransfer>& transfer)
{
    const std::lock_guard lock(m_mutex);
    if (!m_loop) {
        m_loop = std::make_shared<Loop>();
        m_thread = std::thread([loop = m_loop] { loop->run(); });
        // The thread must be gone before the libraries it uses are torn down at exit.
        if (this == &shared() && QCoreApplication::instance())
            qAddPostRoutine([] { shared().stop(); });
    }
    {
        const std::lock_guard queue(m_loop->mutex);
        m_loop->submitted.push_back(transfer);
    }
    m_loop->wake();
}

void TransferEngine::cancel(const std::shared_ptr<CurlTransfer>& transfer)
{
    const std::lock_guard lock(m_mutex);
    if (!m_loop)
        return;
    {
        const std::lock_guard queue(m_loop->mutex);
        m_loop->cancelled.push_back(transfer);
    }
    m_loop->wake();
}

void TransferEngine::stop()
{
    std::shared_ptr<Loop> loop;
    std::thread thread;
    {
        const std::lock_guard lock(m_mutex);
        loop = std::move(m_loop);
        thread = std::move(m_thread);
    }
    if (!loop)
        return;
    {
        const std::lock_guard queue(loop->mutex);
        loop->stopping = true;
    }
    loop->wake();
    thread.join();
}

} // namespace tarnwick
