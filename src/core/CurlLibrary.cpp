/*
 * Fills one process-wide table of libcurl functions, initializes the library through it and hands
 * the table out. The build picks one of two Load variants: the first resolves each function by
 * name from the shared library, the second takes the linked functions' addresses.
 */
#include "CurlLibrary.h"

#include "DownloadError.h"

#ifdef KORVANE_LOAD_CURL_ON_DEMAND
#include "LibraryFunction.h"
#endif

namespace korvane {
namespace {

#ifdef KORVANE_LOAD_CURL_ON_DEMAND
bool Load(CurlLibrary& curl)
{
    // libcurl.so.4: the library's ABI version since 2006, curl 7 and 8 alike.
    // It stays loaded for the rest of the process, like a linked library.
    static QLibrary library(QStringLiteral("curl"), 4);
    // Has to be set before load(), which applies it: a symbol that cannot be bound then fails the
    // load instead of a later call.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    // The chain ends at the first step that fails, which can leave the table partly filled; Curl()
    // then does not hand it out.
    return library.load() && Resolve(library, "curl_global_init", curl.global_init) &&
           Resolve(library, "curl_easy_init", curl.easy_init) &&
           Resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
           Resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
           Resolve(library, "curl_easy_perform", curl.easy_perform) &&
           Resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
           Resolve(library, "curl_easy_strerror", curl.easy_strerror) &&
           Resolve(library, "curl_slist_append", curl.slist_append) &&
           Resolve(library, "curl_slist_free_all", curl.slist_free_all) &&
           Resolve(library, "curl_share_init", curl.share_init) &&
           Resolve(library, "curl_share_setopt", curl.share_setopt) &&
           Resolve(library, "curl_share_cleanup", curl.share_cleanup) &&
           Resolve(library, "curl_multi_init", curl.multi_init) &&
           Resolve(library, "curl_multi_cleanup", curl.multi_cleanup) &&
           Resolve(library, "curl_multi_add_handle", curl.multi_add_handle) &&
           Resolve(library, "curl_multi_remove_handle", curl.multi_remove_handle) &&
           Resolve(library, "curl_multi_perform", curl.multi_perform) &&
           Resolve(library, "curl_multi_poll", curl.multi_poll) &&
           Resolve(library, "curl_multi_info_read", curl.multi_info_read) &&
           Resolve(library, "curl_multi_strerror", curl.multi_strerror);
}
#else
bool Load(CurlLibrary& curl)
{
    // Filled by position, so the order must follow the fields of CurlLibrary. The compiler misses
    // some swaps: multi_add_handle and multi_remove_handle have the same type.
    curl = {&curl_global_init,         &curl_easy_init,     &curl_easy_cleanup,
            &curl_easy_setopt,         &curl_easy_perform,  &curl_easy_getinfo,
            &curl_easy_strerror,       &curl_slist_append,  &curl_slist_free_all,
            &curl_share_init,          &curl_share_setopt,  &curl_share_cleanup,
            &curl_multi_init,          &curl_multi_cleanup, &curl_multi_add_handle,
            &curl_multi_remove_handle, &curl_multi_perform, &curl_multi_poll,
            &curl_multi_info_read,     &curl_multi_strerror};
    return true;
}
#endif

} // namespace

const CurlLibrary& Curl()
{
    // Thread-safe once-only set-up; curl_global_init must not run twice.
    static const CurlLibrary* const loaded = []() -> const CurlLibrary* {
        static CurlLibrary curl{};
        // global_init is itself an entry of the table, so Load has to succeed before it can be
        // called.
        if (!Load(curl) || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return nullptr;
        return &curl;
    }();
    // A failure is kept as well: the static stays null, so later calls throw without trying to
    // load again.
    if (!loaded)
        throw DownloadError("Error obtaining session handle");
    return *loaded;
}

} // namespace korvane
