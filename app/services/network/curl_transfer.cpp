#include "app/services/network/curl_transfer.h"

#include "app/services/network/proxy_settings.h"
#include "app/services/network/transfer_failure.h"
#include "app/services/network/transfer_sockets.h"

#include <QMetaObject>
#include <QObject>

#include <curl/curl.h>

#include <cstdio>

namespace tarnwick {

namespace {

// A failed answer's body is kept for the caller's message; past this much of it nothing more is kept when the
// success body would have gone to a sink.
constexpr qsizetype errorBodyLimit = 64 * 1024;
// Bigger buffers than libcurl's defaults: fewer turns per megabyte on fast links, still little memory per transfer.
constexpr long receiveBufferSize = 256 * 1024;
constexpr long sendBufferSize = 256 * 1024;

bool isSuccess(long status)
{
    return status >= 200 && status <= 299;
}

bool methodCarriesBody(const QByteArray& method)
{
    return method == "POST" || method == "PUT" || method == "PATCH";
}

} // namespace

// The C callbacks libcurl calls on the engine's thread.
struct CurlCallbacks {
    static size_t header(char* data, size_t size, size_t count, void* transfer)
    {
        static_cast<CurlTransfer*>(transfer)->takeHeaderLine(data, size * count);
        return size * count;
    }

    static size_t write(char* data, size_t size, size_t count, void* transfer)
    {
        return static_cast<CurlTransfer*>(transfer)->takeBody(data, size * count) ? size * count : 0;
    }

    static size_t read(char* buffer, size_t size, size_t count, void* transfer)
    {
        const std::optional<size_t> given = static_cast<CurlTransfer*>(transfer)->giveBody(buffer, size * count);
        return given ? *given : CURL_READFUNC_ABORT;
    }

    static int seek(void* transfer, curl_off_t offset, int origin)
    {
        if (offset != 0 || origin != SEEK_SET)
            return CURL_SEEKFUNC_CANTSEEK;
        return static_cast<CurlTransfer*>(transfer)->rewindBody() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }

    static int progress(
        void* transfer, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded)
    {
        static_cast<CurlTransfer*>(transfer)->noteProgress(downloadTotal, downloaded, uploadTotal, uploaded);
        return 0;
    }

    static int prerequest(void* transfer, char* peerAddress, char*, int peerPort, int localPort)
    {
        static_cast<CurlTransfer*>(transfer)->noteConnection(peerAddress, peerPort, localPort);
        return CURL_PREREQFUNC_OK;
    }
};

// The counts the sender's progress handler reads; reports are posted to its thread one at a time.
struct CurlTransfer::Progress {
    ProviderRequest::ProgressHandler handler;
    std::atomic<qint64> sent { 0 };
    std::atomic<qint64> sendTotal { 0 };
    std::atomic<qint64> received { 0 };
    std::atomic<qint64> receiveTotal { -1 };
    std::atomic<bool> posted { false };
};

CurlTransfer::CurlTransfer(ProviderRequest request)
    : m_request(std::move(request))
    , m_handle(curl_easy_init())
    , m_clock(m_request.transferTimeout(), bodySize())
{
    if (!m_handle)
        throw NetworkRequestError(NetworkRequestError::unknown, QStringLiteral("The transfer could not be set up."));
    m_url = m_request.url().toString(QUrl::FullyEncoded).toUtf8();
    if (!m_request.url().isValid() || m_request.url().host().isEmpty()
        || curl_easy_setopt(m_handle, CURLOPT_URL, m_url.constData()) != CURLE_OK)
        throw NetworkRequestError(NetworkRequestError::unknown, QStringLiteral("unsupported URL"));
    curl_easy_setopt(m_handle, CURLOPT_PRIVATE, this);
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &CurlCallbacks::header);
    curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &CurlCallbacks::write);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::progress);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_handle, CURLOPT_PREREQFUNCTION, &CurlCallbacks::prerequest);
    curl_easy_setopt(m_handle, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_BUFFERSIZE, receiveBufferSize);
    curl_easy_setopt(m_handle, CURLOPT_UPLOAD_BUFFERSIZE, sendBufferSize);
    configureMethodAndBody();
    configureHeaders();
    configureConnection();
    if (m_request.progressHandler()) {
        m_progress = std::make_shared<Progress>();
        m_progress->handler = m_request.progressHandler();
    }
    m_promise->start();
}

CurlTransfer::~CurlTransfer()
{
    if (m_handle)
        curl_easy_cleanup(m_handle);
    curl_slist_free_all(m_headers);
}

void CurlTransfer::configureMethodAndBody()
{
    const QByteArray& method = m_request.method();
    const bool sendsBody = m_request.hasBody() || methodCarriesBody(method);
    if (method == "GET" && !sendsBody) {
        curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (method == "HEAD") {
        curl_easy_setopt(m_handle, CURLOPT_NOBODY, 1L);
        return;
    }
    if (const std::shared_ptr<ProviderRequestBody>& source = m_request.bodySource()) {
        curl_easy_setopt(m_handle, CURLOPT_POST, 1L);
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source->size()));
        curl_easy_setopt(m_handle, CURLOPT_READFUNCTION, &CurlCallbacks::read);
        curl_easy_setopt(m_handle, CURLOPT_READDATA, this);
        curl_easy_setopt(m_handle, CURLOPT_SEEKFUNCTION, &CurlCallbacks::seek);
        curl_easy_setopt(m_handle, CURLOPT_SEEKDATA, this);
    } else if (sendsBody) {
        // The bytes stay in the request, which lives as long as the transfer: libcurl reads them in place.
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_request.body().size()));
        curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, m_request.body().constData());
    }
    if (method != "POST" || !sendsBody)
        curl_easy_setopt(m_handle, CURLOPT_CUSTOMREQUEST, method.constData());
}

void CurlTransfer::configureHeaders()
{
    const auto add = [this](const QByteArray& line) { m_headers = curl_slist_append(m_headers, line.constData()); };
    for (const auto& [name, value] : m_request.rawHeaders()) {
        // libcurl frames the body itself; a length of the caller's could only disagree with it.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 || name.compare("Host", Qt::CaseInsensitive) == 0)
            continue;
        // "Name;" is libcurl's way to send a header without a value.
        add(value.isEmpty() ? QByteArray(name + ';') : QByteArray(name + ": " + value));
    }
    // A body goes out at once: waiting for "100 Continue" costs a round trip on every chunk, and a second when the
    // server never sends one. A caller that wants the wait asks for it.
    if (!m_request.hasRawHeader("Expect"))
        add("Expect:");
    // libcurl would label a body without a type as a form.
    if ((m_request.hasBody() || methodCarriesBody(m_request.method())) && !m_request.hasRawHeader("Content-Type"))
        add("Content-Type:");
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
    // Answers read whole may come compressed; a body streamed to a sink is taken byte for byte as the host has it.
    if (!m_request.responseSink())
        curl_easy_setopt(m_handle, CURLOPT_ACCEPT_ENCODING, "");
}

void CurlTransfer::configureConnection()
{
    const long timeout = static_cast<long>(std::max<qint64>(1, m_request.transferTimeout().count()));
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(m_handle, CURLOPT_TCP_KEEPALIVE, 1L);
    if (!m_request.trustedAuthorities().isEmpty()) {
        curl_blob authorities {};
        authorities.data = const_cast<char*>(m_request.trustedAuthorities().constData());
        authorities.len = static_cast<size_t>(m_request.trustedAuthorities().size());
        authorities.flags = CURL_BLOB_COPY;
        curl_easy_setopt(m_handle, CURLOPT_CAINFO_BLOB, &authorities);
        // Only these authorities: the system's folder of certificates must not be trusted beside them.
        curl_easy_setopt(m_handle, CURLOPT_CAPATH, nullptr);
    }
    const std::optional<ProxySettings::Proxy> proxy = ProxySettings::forUrl(m_request.url());
    // An empty proxy also keeps libcurl from reading the environment on its own.
    m_proxyUrl = proxy ? proxy->url : QByteArray("");
    curl_easy_setopt(m_handle, CURLOPT_PROXY, m_proxyUrl.constData());
    if (proxy) {
        m_proxy = proxy->displayName;
        curl_easy_setopt(m_handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }
}

qint64 CurlTransfer::bodySize() const
{
    if (const std::shared_ptr<ProviderRequestBody>& source = m_request.bodySource())
        return source->size();
    return m_request.method() == "HEAD" ? 0 : m_request.body().size();
}

void CurlTransfer::begin(TransferSockets& sockets)
{
    sockets.serve(m_handle);
    m_sockets = &sockets;
    m_socket = -1;
    m_clock.start(Clock::now());
}

void CurlTransfer::noteConnection(const char* peerAddress, int peerPort, int localPort)
{
    m_socket = m_sockets && peerAddress ? m_sockets->find(peerAddress, peerPort, localPort) : -1;
}

void CurlTransfer::watchConnection(Clock::time_point now)
{
    if (!m_clock.watchesSending())
        return;
    // A connection whose socket is not known counts what libcurl handed over as taken.
    const std::optional<qint64> unacknowledged
        = m_socket >= 0 ? TransferSockets::unacknowledgedBytes(m_socket) : std::optional<qint64>(0);
    if (unacknowledged)
        m_clock.noteUnacknowledged(*unacknowledged, now);
}

void CurlTransfer::takeHeaderLine(const char* data, size_t length)
{
    m_clock.noteAnswer(Clock::now());
    m_head.addLine(QByteArrayView(data, static_cast<qsizetype>(length)));
}

bool CurlTransfer::bodyGoesToSink()
{
    if (!m_sinkStatus) {
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        m_sinkStatus = static_cast<int>(status);
    }
    return m_request.responseSink() && isSuccess(*m_sinkStatus);
}

bool CurlTransfer::takeBody(const char* data, size_t length)
{
    m_clock.noteAnswer(Clock::now());
    if (bodyGoesToSink()) {
        try {
            m_request.responseSink()->write(data, static_cast<qint64>(length));
        } catch (...) {
            m_failure = std::current_exception();
            return false;
        }
        return true;
    }
    const qsizetype room
        = m_request.responseSink() ? std::max<qsizetype>(0, errorBodyLimit - m_body.size()) : qsizetype(length);
    m_body.append(data, std::min(room, static_cast<qsizetype>(length)));
    return true;
}

std::optional<size_t> CurlTransfer::giveBody(char* buffer, size_t capacity)
{
    try {
        const qint64 given = m_request.bodySource()->read(buffer, static_cast<qint64>(capacity));
        return static_cast<size_t>(std::max<qint64>(0, given));
    } catch (...) {
        m_failure = std::current_exception();
        return std::nullopt;
    }
}

bool CurlTransfer::rewindBody()
{
    try {
        m_request.bodySource()->rewind();
        return true;
    } catch (...) {
        m_failure = std::current_exception();
        return false;
    }
}

void CurlTransfer::noteProgress(qint64 downloadTotal, qint64 downloaded, qint64 uploadTotal, qint64 uploaded)
{
    m_clock.noteCounts(uploaded, downloaded, Clock::now());
    if (!m_progress)
        return;
    m_progress->sent = uploaded;
    m_progress->sendTotal = uploadTotal;
    m_progress->received = downloaded;
    m_progress->receiveTotal = downloadTotal > 0 ? downloadTotal : -1;
    reportProgress();
}

void CurlTransfer::reportProgress()
{
    if (!m_progress || !m_progressReceiver || m_progress->posted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        m_progressReceiver,
        [progress = m_progress] {
            progress->posted = false;
            progress->handler(ProviderTransferProgress {
                progress->sent, progress->sendTotal, progress->received, progress->receiveTotal });
        },
        Qt::QueuedConnection);
}

std::exception_ptr CurlTransfer::failureOfResult(int curlCode)
{
    // A body or sink that failed ended the transfer: its own error says why.
    if (m_failure)
        return m_failure;
    if (curlCode == CURLE_OK)
        return nullptr;
    TransferFailureFacts facts;
    facts.curlCode = curlCode;
    // libcurl quotes a proxy address it cannot read whole, password and all.
    facts.curlMessage = ProxySettings::withoutCredentials(
        QString::fromUtf8(m_errorText[0] ? m_errorText : curl_easy_strerror(CURLcode(curlCode))), m_proxyUrl);
    curl_easy_getinfo(m_handle, CURLINFO_OS_ERRNO, &facts.systemError);
    facts.proxy = m_proxy;
    if (m_proxy) {
        curl_easy_getinfo(m_handle, CURLINFO_HTTP_CONNECTCODE, &facts.proxyConnectStatus);
        long connects = 0;
        curl_easy_getinfo(m_handle, CURLINFO_NUM_CONNECTS, &connects);
        facts.openedTunnel = connects > 0 && m_request.url().scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    }
    return std::make_exception_ptr(TransferFailure::fromCurl(facts));
}

bool CurlTransfer::restartOnFreshConnection(int curlCode)
{
    if (m_restarted || m_failure
        || (curlCode != CURLE_SEND_ERROR && curlCode != CURLE_RECV_ERROR && curlCode != CURLE_GOT_NOTHING))
        return false;
    long connects = 0;
    long headerBytes = 0;
    curl_easy_getinfo(m_handle, CURLINFO_NUM_CONNECTS, &connects);
    curl_easy_getinfo(m_handle, CURLINFO_HEADER_SIZE, &headerBytes);
    if (connects != 0 || headerBytes != 0 || !m_body.isEmpty())
        return false;
    if (m_request.bodySource() && !rewindBody())
        return false;
    m_restarted = true;
    m_head = ResponseHead();
    m_sinkStatus.reset();
    m_errorText[0] = '\0';
    curl_easy_setopt(m_handle, CURLOPT_FRESH_CONNECT, 1L);
    return true;
}

void CurlTransfer::complete(int curlCode)
{
    if (m_progress)
        reportProgress();
    if (std::exception_ptr failure = failureOfResult(curlCode)) {
        fail(failure);
        return;
    }
    long status = 0;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0) {
        fail(std::make_exception_ptr(
            NetworkRequestError(NetworkRequestError::networkConnectionLost, QStringLiteral("No answer came back."))));
        return;
    }
    m_reply = HttpReply { static_cast<int>(status), std::move(m_body), m_head.headers() };
}

void CurlTransfer::fail(std::exception_ptr failure)
{
    m_failure = std::move(failure);
}

void CurlTransfer::publish(std::shared_ptr<CurlTransfer> transfer)
{
    const std::shared_ptr<QPromise<void>> promise = transfer->m_promise;
    transfer.reset();
    promise->finish();
}

HttpReply CurlTransfer::takeReply()
{
    if (m_failure)
        std::rethrow_exception(m_failure);
    return std::move(*m_reply);
}

} // namespace tarnwick
