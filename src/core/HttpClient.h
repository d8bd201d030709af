#pragma once

#include "CurlHandles.h"
#include "TransferLimits.h"
#include "Url.h"

#include <chrono>
#include <cstddef>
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
    std::string location; // trimmed; empty when absent
};

// Receives the body of a successful (2xx) answer piece by piece. It may
// throw; the transfer then stops and the exception comes out of get().
using BodySink = std::function<void(const char* data, std::size_t size)>;

// The HTTP client of one download: a single libcurl easy handle whose cookie
// store starts empty and serves the whole redirect chain, so cookies travel
// only within that chain. Redirects are the caller's to follow.
class HttpClient
{
public:
    // Throws DownloadError when libcurl cannot set up the handle.
    explicit HttpClient(const TransferLimits& limits);

    // Loads the transport ahead of the first download, for a program that
    // has an idle moment to spare. A failure is left for that download to
    // report.
    static void prepare() noexcept;

    // One GET of the address. A 2xx body goes to the sink; a redirect's body
    // is read and dropped; any other answer stops at its header, since
    // nothing of it is kept. Throws DownloadError for transport failures.
    HttpAnswer get(const Url& url, const BodySink& sink);

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int onRequestReady(void* self, char*, char*, int, int);

    size_t header(const char* data, size_t size);
    size_t body(const char* data, size_t size);
    bool waitTooLong();
    [[noreturn]] void throwTransferError(CURLcode code, const Url& url) const;
    template <typename Value> void setOption(CURLoption option, Value value);

    TransferLimits limits_;
    CurlEasyHandle handle_;
    CurlHeaderList headers_;

    // State of the request in progress.
    const BodySink* sink_ = nullptr;
    HttpAnswer answer_;
    bool requestStarted_ = false;
    bool headerComplete_ = false;
    bool abandoned_ = false; // stopped after a header whose body nobody wants
    bool deliverBody_ = false;
    bool timedOut_ = false;
    bool headerTooLarge_ = false;
    size_t headerBytes_ = 0;
    std::exception_ptr sinkError_;
    // When the present wait began: for the whole header from the moment the
    // request goes out, then for each piece of the body.
    std::optional<std::chrono::steady_clock::time_point> waitStart_;
};

} // namespace korvane
