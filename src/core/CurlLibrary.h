#pragma once

#include <curl/curl.h>

namespace korvane {

// The libcurl functions the engine calls. Where the build loads libcurl on
// demand (KORVANE_LOAD_CURL_ON_DEMAND), the library and its many
// dependencies are loaded at the first download instead of at start-up,
// which keeps the window's start fast; otherwise these are the linked
// functions themselves.
struct CurlLibrary
{
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
    decltype(&curl_share_cleanup) share_cleanup;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_multi_strerror) multi_strerror;
};

// Loads and initializes libcurl once. Throws DownloadError
// "Error obtaining session handle" when it cannot.
const CurlLibrary& Curl();

} // namespace korvane
