#include "HttpClient.h"

#include "DownloadError.h"
#include "ErrorText.h"
#include "HeaderLine.h"
#include "HttpStatus.h"
#include "platform/Platform.h"
#include "platform/ServerCertificate.h"

#include <string_view>

namespace korvane {
namespace {

constexpr char kUserAgent[] = "Embarcadero URI Client/1.0";
constexpr long kReceiveBufferSize = 512 * 1024;
// Far above any real header, far below what could strain memory.
constexpr size_t kMaxHeaderBytes = 256 * 1024;
// The longest a wait for the sockets lasts, as in libcurl's own loop: the
// idle limit is looked at after each.
constexpr int kLongestWaitMs = 1000;

std::optional<int>& TestRoute()
{
    static std::optional<int> port;
    return port;
}

std::string CodeAndText(CURLcode code)
{
    return '(' + std::to_string(static_cast<int>(code)) + ") " +
           TrimmedSystemText(Curl().easy_strerror(code));
}

} // namespace

void RouteConnectionsForTesting(std::optional<int> port)
{
    TestRoute() = port;
}

template <typename Value> void HttpClient::setOption(CURLoption option, Value value)
{
    if (const CURLcode status = Curl().easy_setopt(handle_.get(), option, value);
        status != CURLE_OK) {
        const bool timeout = option == CURLOPT_CONNECTTIMEOUT_MS;
        throw DownloadError(std::string(timeout ? "Error setting timeout for the request: "
                                                : "Error opening request: ") +
                            CodeAndText(status));
    }
}

HttpClient::HttpClient(const TransferLimits& limits) : limits_(limits)
{
    // Our only header of our own is the User-Agent; the empty ones remove
    // what libcurl adds by default: "Accept", and "Proxy-Connection" in a
    // request to a proxy and in its tunnel's CONNECT.
    headers_.reset(Curl().slist_append(nullptr, "Accept:"));
    if (!headers_ || !Curl().slist_append(headers_.get(), "Proxy-Connection:"))
        throw DownloadError("Error adding header: " + CodeAndText(CURLE_OUT_OF_MEMORY));
    if (TestRoute()) {
        // Any host, any port.
        const std::string route = "::127.0.0.1:" + std::to_string(*TestRoute());
        connectTo_.reset(Curl().slist_append(nullptr, route.c_str()));
        if (!connectTo_)
            throw DownloadError("Error opening request: " + CodeAndText(CURLE_OUT_OF_MEMORY));
    }
    share_.reset(Curl().share_init());
    if (!share_ ||
        Curl().share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK)
        throw DownloadError("Error obtaining session handle");
    openHandle();
}

void HttpClient::openHandle()
{
    handle_.reset(Curl().easy_init());
    if (!handle_)
        throw DownloadError("Error obtaining session handle");

    setOption(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    setOption(CURLOPT_HTTPGET, 1L);
    setOption(CURLOPT_USERAGENT, kUserAgent);
    setOption(CURLOPT_HTTPHEADER, headers_.get());
    setOption(CURLOPT_PROXYHEADER, headers_.get());
    // The address arrives escaped and final: libcurl must not touch it.
    setOption(CURLOPT_PATH_AS_IS, 1L);
    setOption(CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(CURLOPT_FOLLOWLOCATION, 0L);
    // An empty cookie file switches the engine on with an empty store.
    setOption(CURLOPT_COOKIEFILE, "");
    setOption(CURLOPT_SSL_VERIFYPEER, 1L);
    setOption(CURLOPT_SSL_VERIFYHOST, 2L);
    if (const CURLcode status = platform::ConfigureCertificateCheck(handle_.get());
        status != CURLE_OK)
        throw DownloadError("Error opening request: " + CodeAndText(status));
    setOption(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    setOption(CURLOPT_NOSIGNAL, 1L);
    setOption(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    setOption(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connectTimeout.count()));
    setOption(CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
    setOption(CURLOPT_HEADERDATA, this);
    setOption(CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
    setOption(CURLOPT_WRITEDATA, this);
    setOption(CURLOPT_PREREQFUNCTION, &HttpClient::onRequestReady);
    setOption(CURLOPT_PREREQDATA, this);
    // The idle limit is ours: libcurl's low-speed check only counts whole
    // seconds and averages over several of them.
    setOption(CURLOPT_XFERINFOFUNCTION, &HttpClient::onProgress);
    setOption(CURLOPT_XFERINFODATA, this);
    setOption(CURLOPT_NOPROGRESS, 0L);
    setOption(CURLOPT_SHARE, share_.get());
    if (connectTo_)
        setOption(CURLOPT_CONNECT_TO, connectTo_.get());
}

void HttpClient::prepare() noexcept
{
    try {
        Curl();
    } catch (const DownloadError&) {
        // The first download reports it.
    }
}

std::optional<HttpAnswer> HttpClient::get(const Url& url, const BodySink& sink,
                                          const ProgressReport& progress, const DownloadStop* stop)
{
    if (stop && stop->requested())
        return std::nullopt;
    // A handle of its own for every request after the first. libcurl 7.88
    // keeps, across requests on one handle, a pointer to the last header
    // line of the answer before, which it frees: a folded line at the start
    // of the next answer then reads freed memory. Fuzzing found it; the
    // shared cookie store still serves the whole chain.
    if (used_)
        openHandle();
    used_ = true;
    sink_ = &sink;
    progress_ = &progress;
    downloadStop_ = stop;
    answer_ = {};
    phase_ = Phase::Connecting;
    stop_ = StopReason::None;
    headerBytes_ = 0;
    sinkError_ = nullptr;
    waitStart_.reset();
    tlsHost_ = url.scheme == "https" ? std::optional<std::string>(url.host) : std::nullopt;

    const std::string address = url.toString();
    setOption(CURLOPT_URL, address.c_str());
    if (const auto proxy = platform::SystemProxyFor(url)) {
        setOption(CURLOPT_PROXY, proxy->c_str());
        // The settings' own exceptions have been applied; a no_proxy
        // variable must not send the download around the proxy they chose.
        setOption(CURLOPT_NOPROXY, "");
    }

    const CURLcode status = perform();
    sink_ = nullptr;
    progress_ = nullptr;
    downloadStop_ = nullptr;
    if (stop_ == StopReason::Stopped)
        return std::nullopt;
    if (stop_ == StopReason::SinkFailed)
        std::rethrow_exception(sinkError_);
    if (stop_ == StopReason::CertificateRefused)
        throw DownloadError("Server Certificate Invalid or not present");
    if (status == CURLE_WRITE_ERROR && stop_ == StopReason::NotWanted)
        return answer_;
    // libcurl takes a connection closed inside the header for the end of an
    // answer; without its blank line the header is incomplete.
    if (status == CURLE_OK && phase_ != Phase::HeaderComplete)
        throwTransferError(CURLE_RECV_ERROR, url);
    if (status != CURLE_OK)
        throwTransferError(status, url);
    if (IsSuccessStatus(answer_.status) && progress)
        progress(bodyProgress_);
    return answer_;
}

CURLcode HttpClient::perform()
{
    // libcurl's easy interface runs this same loop, but its wait watches
    // only the sockets: a stop would be seen at the next timeout, up to a
    // second later. This wait also watches the stop's own handle.
    const CurlMultiHandle multi(Curl().multi_init());
    if (!multi)
        throw DownloadError("Error obtaining session handle");
    if (Curl().multi_add_handle(multi.get(), handle_.get()) != CURLM_OK)
        throw DownloadError("Error obtaining session handle");
    // Taken out again before either handle goes, however the loop ends.
    struct Added
    {
        CURLM* multi;
        CURL* easy;
        ~Added() { Curl().multi_remove_handle(multi, easy); }
    } const added{multi.get(), handle_.get()};
    const auto check = [](CURLMcode code) {
        if (code == CURLM_OUT_OF_MEMORY)
            throw DownloadError("Out of memory");
        if (code != CURLM_OK)
            throw DownloadError("Error obtaining session handle");
    };

    curl_waitfd wake{};
    unsigned int watched = 0;
    if (downloadStop_ && downloadStop_->wakeHandle() != CURL_SOCKET_BAD) {
        wake.fd = downloadStop_->wakeHandle();
        wake.events = CURL_WAIT_POLLIN;
        watched = 1;
    }
    while (true) {
        int running = 0;
        check(Curl().multi_perform(multi.get(), &running));
        if (running == 0)
            break;
        // Removing the handle mid-transfer ends it and closes its connection.
        if (stopRequested())
            return CURLE_ABORTED_BY_CALLBACK;
        check(Curl().multi_poll(multi.get(), watched ? &wake : nullptr, watched, kLongestWaitMs,
                                nullptr));
    }
    int left = 0;
    while (const CURLMsg* message = Curl().multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE)
            return message->data.result;
    }
    return CURLE_FAILED_INIT; // libcurl ended the transfer without a result
}

bool HttpClient::stopRequested()
{
    if (!downloadStop_ || !downloadStop_->requested())
        return false;
    stop_ = StopReason::Stopped;
    return true;
}

void HttpClient::throwTransferError(CURLcode status, const Url& url) const
{
    // libcurl refuses a header line longer than it keeps with
    // CURLE_OUT_OF_MEMORY; the fault is the server's, not this machine's.
    // So does this libcurl a folded line at the start of a header.
    if ((status == CURLE_OUT_OF_MEMORY || status == CURLE_BAD_FUNCTION_ARGUMENT) &&
        phase_ == Phase::RequestSent)
        throw DownloadError("Error receiving data: " + CodeAndText(CURLE_WEIRD_SERVER_REPLY));
    switch (status) {
    case CURLE_OUT_OF_MEMORY:
        throw DownloadError("Out of memory");
    case CURLE_PEER_FAILED_VERIFICATION:
        throw DownloadError("Server Certificate Invalid or not present");
    case CURLE_URL_MALFORMAT:
        throw DownloadError("Invalid URL: " + Quoted(url.toString()));
    default:
        break;
    }
    // Our own limits end a transfer through a callback; the message names
    // the reason, not the callback.
    const CURLcode reason = stop_ == StopReason::IdleLimit        ? CURLE_OPERATION_TIMEDOUT
                            : stop_ == StopReason::HeaderTooLarge ? CURLE_WEIRD_SERVER_REPLY
                                                                  : status;
    const std::string detail = CodeAndText(reason);
    switch (phase_) {
    case Phase::HeaderComplete:
        throw DownloadError("Error reading data: " + detail);
    case Phase::RequestSent:
        if (status != CURLE_SEND_ERROR)
            throw DownloadError("Error receiving data: " + detail);
        break;
    case Phase::Connecting:
        break;
    }
    throw DownloadError("Error sending data: " + detail);
}

size_t HttpClient::onHeader(char* data, size_t size, size_t count, void* self)
{
    return static_cast<HttpClient*>(self)->header(data, size * count);
}

size_t HttpClient::onBody(char* data, size_t size, size_t count, void* self)
{
    return static_cast<HttpClient*>(self)->body(data, size * count);
}

int HttpClient::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* client = static_cast<HttpClient*>(self);
    return client->stopRequested() || client->waitTooLong() ? 1 : 0;
}

int HttpClient::onRequestReady(void* self, char*, char*, int, int)
{
    auto* client = static_cast<HttpClient*>(self);
    // The TLS handshake is done and nothing is sent yet: the last moment to
    // turn away a server whose certificate does not hold.
    if (client->tlsHost_ &&
        !platform::ServerCertificateAccepted(client->handle_.get(), *client->tlsHost_)) {
        client->stop_ = StopReason::CertificateRefused;
        return CURL_PREREQFUNC_ABORT;
    }
    client->phase_ = Phase::RequestSent;
    client->waitStart_ = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

size_t HttpClient::header(const char* data, size_t size)
{
    // However the header trickles in, its size is bounded.
    headerBytes_ += size;
    if (headerBytes_ > kMaxHeaderBytes) {
        stop_ = StopReason::HeaderTooLarge;
        return 0;
    }
    const std::string_view line(data, size);
    if (IsStatusLine(line)) {
        answer_ = {};
        answer_.reason = ReasonPhrase(line);
        return size;
    }
    if (auto location = LocationValue(line)) {
        answer_.location = std::move(*location);
        return size;
    }
    if (!IsEndOfHeader(line))
        return size;

    // An interim 1xx answer is followed by the real one.
    long status = 0;
    if (Curl().easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return 0;
    answer_.status = status;
    if (status >= 100 && status < 200)
        return size;
    char* contentType = nullptr;
    if (Curl().easy_getinfo(handle_.get(), CURLINFO_CONTENT_TYPE, &contentType) != CURLE_OK)
        return 0;
    if (contentType)
        answer_.contentType = contentType;
    phase_ = Phase::HeaderComplete;
    waitStart_ = std::chrono::steady_clock::now();
    if (IsSuccessStatus(status)) {
        curl_off_t length = -1;
        if (Curl().easy_getinfo(handle_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
            CURLE_OK)
            return 0;
        bodyProgress_ = {0, length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt};
        if (!toSink([this] { sink_->begin(bodyProgress_.total); }))
            return 0;
        reportProgress(*waitStart_);
    } else if (!(IsRedirectStatus(status) && !answer_.location.empty())) {
        stop_ = StopReason::NotWanted;
        return 0;
    }
    return size;
}

size_t HttpClient::body(const char* data, size_t size)
{
    // A body that streams in fast may not let the loop look at the stop
    // between two pieces.
    if (stopRequested())
        return 0;
    const auto now = std::chrono::steady_clock::now();
    waitStart_ = now;
    if (!IsSuccessStatus(answer_.status))
        return size;
    if (!toSink([&] { sink_->write(data, size); }))
        return 0;
    bodyProgress_.received += size;
    if (now - lastReport_ >= kProgressInterval)
        reportProgress(now);
    return size;
}

template <typename Step> bool HttpClient::toSink(Step step)
{
    try {
        step();
        return true;
    } catch (...) {
        // An exception must not cross libcurl's C frames.
        sinkError_ = std::current_exception();
        stop_ = StopReason::SinkFailed;
        return false;
    }
}

void HttpClient::reportProgress(std::chrono::steady_clock::time_point now)
{
    lastReport_ = now;
    if (*progress_)
        (*progress_)(bodyProgress_);
}

bool HttpClient::waitTooLong()
{
    if (!waitStart_)
        return false; // still connecting, under the connect limit
    if (std::chrono::steady_clock::now() - *waitStart_ <= limits_.idleTimeout)
        return false;
    stop_ = StopReason::IdleLimit;
    return true;
}

} // namespace korvane
