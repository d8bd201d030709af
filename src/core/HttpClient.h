#pragma once

#include "CurlHandles.h"
#include "DownloadStop.h"
#include "TransferLimits.h"
#include "TransferProgress.h"
#include "Url.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace korvane {

// The head of the final answer to one request.
struct HttpAnswer
{
    long status = 0;
    std::string reason;
    std::string location;    // trimmed; empty when absent
    std::string contentType; // as sent; empty when absent
};

// Receives the body of a successful (2xx) answer: first the length its
// header announced, if any, before any of the body is read, then the body
// piece by piece. Either may throw; the transfer then stops and the
// exception comes out of get().
struct BodySink
{
    std::function<void(std::optional<std::uint64_t> length)> begin;
    std::function<void(const char* data, std::size_t size)> write;
};

// Tests and fuzzers send every connection of a client made after this call
// to 127.0.0.1 at `port`, whatever host and port the address names, and no
// name is looked up. Without a port, connections go where addresses say.
void RouteConnectionsForTesting(std::optional<int> port);

// The HTTP client of one download: libcurl easy handles, one per request,
// sharing a cookie store that starts empty and serves the whole redirect
// chain, so cookies travel only within that chain. Redirects are the
// caller's to follow.
class HttpClient
{
public:
    // Throws DownloadError when libcurl cannot set up the handle.
    explicit HttpClient(const TransferLimits& limits);

    // Loads the transport ahead of the first download, for a program that
    // has an idle moment to spare. A failure is left for that download to
    // report.
    static void prepare() noexcept;

    // One GET of the address. A 2xx body goes to the sink, and how far it
    // has come to `progress`; a redirect's body is read and dropped; any
    // other answer stops at its header, since nothing of it is kept. Throws
    // DownloadError for transport failures. Returns nothing when `stop` was
    // requested before the request ended: then it ends at once, whatever
    // the server does.
    std::optional<HttpAnswer> get(const Url& url, const BodySink& sink,
                                  const ProgressReport& progress = {},
                                  const DownloadStop* stop = nullptr);

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int onRequestReady(void* self, char*, char*, int, int);

    // A new easy handle with every option set, in handle_.
    void openHandle();
    size_t header(const char* data, size_t size);
    size_t body(const char* data, size_t size);
    // Runs the request to its end, or until it is stopped.
    CURLcode perform();
    bool stopRequested();
    bool waitTooLong();
    void reportProgress(std::chrono::steady_clock::time_point now);
    template <typename Step> bool toSink(Step step);
    [[noreturn]] void throwTransferError(CURLcode code, const Url& url) const;
    template <typename Value> void setOption(CURLoption option, Value value);

    TransferLimits limits_;
    CurlHeaderList headers_;
    CurlHeaderList connectTo_; // only while a test routes the connections
    CurlShareHandle share_;    // the cookie store; outlives every handle
    CurlEasyHandle handle_;
    bool used_ = false;

    // Where the request in progress stands.
    enum class Phase
    {
        Connecting,
        RequestSent,
        HeaderComplete,
    };
    // Why the request stopped before libcurl finished it, if it did.
    enum class StopReason
    {
        None,
        NotWanted, // an answer whose body nobody wants
        IdleLimit,
        HeaderTooLarge,
        SinkFailed, // sinkError_ holds the sink's exception
        CertificateRefused,
        Stopped, // the caller's stop
    };

    // The host whose certificate an https request must present.
    std::optional<std::string> tlsHost_;
    const BodySink* sink_ = nullptr;
    const ProgressReport* progress_ = nullptr;
    const DownloadStop* downloadStop_ = nullptr;
    HttpAnswer answer_;
    Phase phase_ = Phase::Connecting;
    StopReason stop_ = StopReason::None;
    size_t headerBytes_ = 0;
    std::exception_ptr sinkError_;
    TransferProgress bodyProgress_;
    std::chrono::steady_clock::time_point lastReport_;
    // When the present wait began: for the whole header from the moment the
    // request goes out, then for each piece of the body.
    std::optional<std::chrono::steady_clock::time_point> waitStart_;
};

} // namespace korvane
