/*
 * Ties libcurl's handles and header lists to unique_ptr, with deleters that free them through the
 * function table from Curl().
 */
#pragma once

#include "CurlLibrary.h"

#include <memory>

namespace korvane {

struct CurlEasyDeleter
{
    // unique_ptr skips its deleter for null, so Curl() runs here only for a handle that libcurl
    // already made.
    void operator()(CURL* handle) const noexcept { Curl().easy_cleanup(handle); }
};
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlHeaderListDeleter
{
    void operator()(curl_slist* list) const noexcept { Curl().slist_free_all(list); }
};
using CurlHeaderList = std::unique_ptr<curl_slist, CurlHeaderListDeleter>;

struct CurlShareDeleter
{
    void operator()(CURLSH* share) const noexcept { Curl().share_cleanup(share); }
};
using CurlShareHandle = std::unique_ptr<CURLSH, CurlShareDeleter>;

struct CurlMultiDeleter
{
    void operator()(CURLM* multi) const noexcept { Curl().multi_cleanup(multi); }
};
using CurlMultiHandle = std::unique_ptr<CURLM, CurlMultiDeleter>;

} // namespace korvane
