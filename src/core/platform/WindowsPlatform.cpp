#include "Platform.h"
#include "ProxySettings.h"
#include "WindowsGlobalText.h"
#include "WindowsInternetSettings.h"

#include <QString>
#include <atomic>
#include <memory>
#include <shlobj.h>
#include <windows.h>
#include <winhttp.h>

namespace korvane::platform {
namespace {

struct WinHttpDeleter
{
    void operator()(void* handle) const { WinHttpCloseHandle(handle); }
};
using WinHttpHandle = std::unique_ptr<void, WinHttpDeleter>;

// What a configuration script, given or discovered, says for the address:
// a libcurl proxy string, "" for direct, nullopt when there is no answer.
std::optional<std::string> ScriptProxyFor(const Url& url, const std::string& scriptAddress)
{
    // One session serves the process; its time-outs keep a slow or silent
    // script server from holding the download for long.
    static const WinHttpHandle session = [] {
        WinHttpHandle handle(WinHttpOpen(L"Korvane", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (handle)
            WinHttpSetTimeouts(handle.get(), 10000, 10000, 10000, 10000);
        return handle;
    }();
    if (!session)
        return std::nullopt;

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
    return ProxyFromList(QString::fromWCharArray(proxy.get()).toStdString(), url.scheme);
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
    // Discovery that found nothing once is not tried again for every download.
    static std::atomic<bool> discoveryFailed = false;

    if (!settings.autoConfigUrl.empty()) {
        if (auto proxy = ScriptProxyFor(url, settings.autoConfigUrl))
            return proxy;
    }
    if (settings.autoDetect && !discoveryFailed) {
        if (auto proxy = ScriptProxyFor(url, {}))
            return proxy;
        discoveryFailed = true;
    }
    if (settings.useServer && !IsBypassed(settings.bypass, url.host))
        return ProxyFromList(settings.server, url.scheme);
    return std::string();
}

} // namespace korvane::platform
