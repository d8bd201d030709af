#include "Platform.h"
#include "ProxySettings.h"
#include "WindowsGlobalText.h"
#include "WindowsInternetSettings.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <shlobj.h>
#include <system_error>
#include <thread>
#include <windows.h>
#include <winhttp.h>

namespace korvane::platform {
namespace {

struct WinHttpDeleter
{
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using WinHttpHandle = std::unique_ptr<void, WinHttpDeleter>;

// How long a configuration script, given or discovered, may take from its
// download to its answer before the download goes on without it. WinHTTP's
// own time-outs cannot promise that: Wine fetches the script without them
// (a server that never answers held the query past 90 s), and a script that
// loops never returns on any system.
constexpr int kScriptAnswerMs = 5000;

// What the script says for the address, as WinHTTP runs it: a libcurl proxy
// string, "" for direct, nullopt when there is no answer. Takes as long as
// WinHTTP takes.
std::optional<std::string> AskScript(const Url& url, const std::string& scriptAddress)
{
    // A session for each query, owned by it: a query given up on may still
    // be running when the process ends, after a session shared through a
    // static would have been closed under it.
    const WinHttpHandle session(WinHttpOpen(L"Korvane", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return std::nullopt;
    // Where WinHTTP keeps to them, the script's download ends by itself
    // about when the wait for it does.
    WinHttpSetTimeouts(session.get(), kScriptAnswerMs, kScriptAnswerMs, kScriptAnswerMs,
                       kScriptAnswerMs);

    WINHTTP_AUTOPROXY_OPTIONS options{};
    const std::wstring script = QString::fromStdString(scriptAddress).toStdWString();
    if (scriptAddress.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = script.c_str();
    }
    const std::wstring address = QString::fromStdString(url.toString()).toStdWString();
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session.get(), address.c_str(), &options, &info))
        return std::nullopt;
    const GlobalText proxy(info.lpszProxy);
    const GlobalText bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy)
        return std::string();
    if (bypass && IsBypassed(QString::fromWCharArray(bypass.get()).toStdString(), url.host))
        return std::string();
    std::string chosen =
        ProxyFromList(QString::fromWCharArray(proxy.get()).toStdString(), url.scheme);
    // A proxy answer that names no proxy Korvane can use is no answer: going
    // direct instead would pass over the fixed proxy the user set.
    if (chosen.empty())
        return std::nullopt;
    return chosen;
}

// AskScript within kScriptAnswerMs: nullopt when it fails or takes longer.
// A query that took longer sets `overran`, and no new one starts while it is
// set: the old one may never end, and each new one would wait as long again
// and leave one more thread behind.
std::optional<std::string> ScriptProxyFor(const Url& url, const std::string& scriptAddress,
                                          std::atomic<bool>& overran)
{
    if (overran)
        return std::nullopt;
    std::promise<std::optional<std::string>> promise;
    std::future<std::optional<std::string>> answer = promise.get_future();
    // WinHTTP offers no way to stop a query, so it runs on a thread of its
    // own that is left to finish, or to end with the process. The thread
    // holds its own copies of everything it uses.
    try {
        std::thread([promise = std::move(promise), url, scriptAddress]() mutable {
            try {
                promise.set_value(AskScript(url, scriptAddress));
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to ask on: no answer, as when the script fails.
        return std::nullopt;
    }
    if (answer.wait_for(std::chrono::milliseconds(kScriptAnswerMs)) != std::future_status::ready) {
        overran = true;
        return std::nullopt;
    }
    return answer.get();
}

} // namespace

QString SpecialFolderPath(int CSIDLFolder)
{
    wchar_t buffer[MAX_PATH + 1] = {};
    // A failed lookup leaves the buffer empty; the download then reports the
    // file it cannot create.
    SHGetFolderPathW(nullptr, CSIDLFolder, nullptr, SHGFP_TYPE_CURRENT, buffer);
    return QString::fromWCharArray(buffer);
}

std::optional<std::string> SystemProxyFor(const Url& url)
{
    // Read once per process, like every other program of the session does;
    // settings that cannot be read mean discovery, as in Windows itself.
    static const ProxySettings settings = [] {
        if (auto read = ReadInternetSettings())
            return *read;
        ProxySettings discover;
        discover.autoDetect = true;
        return discover;
    }();
    static std::atomic<bool> scriptOverran = false;
    // Discovery that found nothing once is not tried again for every download.
    static std::atomic<bool> discoveryFailed = false;

    if (!settings.autoConfigUrl.empty()) {
        if (auto proxy = ScriptProxyFor(url, settings.autoConfigUrl, scriptOverran))
            return proxy;
    }
    if (settings.autoDetect && !discoveryFailed) {
        if (auto proxy = ScriptProxyFor(url, {}, discoveryFailed))
            return proxy;
        discoveryFailed = true;
    }
    if (settings.useServer && !IsBypassed(settings.bypass, url.host))
        return ProxyFromList(settings.server, url.scheme);
    return std::string();
}

} // namespace korvane::platform
