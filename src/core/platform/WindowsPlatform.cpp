#include "ErrorText.h"
#include "Platform.h"
#include "ProxySettings.h"
#include "WindowsGlobalText.h"
#include "WindowsInternetSettings.h"

#include <QDir>
#include <atomic>
#include <io.h>
#include <memory>
#include <shlobj.h>
#include <windows.h>
#include <winhttp.h>

namespace korvane::platform {
namespace {

std::wstring Wide(const QString& text)
{
    return QDir::toNativeSeparators(text).toStdWString();
}

// The system's own text for an error code, in the user's language. (The
// C++ library's system_category() gives C library texts here instead.)
std::string SystemErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owner(text, &LocalFree);
    if (length == 0)
        return "Error " + std::to_string(code);
    return TrimmedSystemText(QString::fromWCharArray(text, static_cast<int>(length)).toStdString());
}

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

bool FlushToDisk(int descriptor)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

bool WriteBehind(int, qint64, qint64, qint64)
{
    return false;
}

void HideFile(const QString& path)
{
    const std::wstring name = Wide(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(name.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

std::string MoveIntoPlace(const QString& from, const QString& to)
{
    const std::wstring source = Wide(from);
    const std::wstring target = Wide(to);
    constexpr DWORD kReplace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    // The file takes its attributes along: it must not arrive hidden.
    const DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesW(source.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
    if (MoveFileExW(source.c_str(), target.c_str(), kReplace))
        return {};
    DWORD error = GetLastError();
    // Windows renames nothing over a file that another program holds open,
    // even one that shares it for deleting. Such a file may still be renamed
    // itself: the earlier copy steps aside, the new one takes its name, and
    // the earlier one goes once that program lets go of it. A program that
    // does not share the file keeps it in place, and the download fails.
    const DWORD targetAttributes = GetFileAttributesW(target.c_str());
    const bool targetIsFile = targetAttributes != INVALID_FILE_ATTRIBUTES &&
                              !(targetAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (targetIsFile && (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)) {
        const std::wstring aside = source + L".old";
        if (MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
            if (MoveFileExW(source.c_str(), target.c_str(), kReplace)) {
                DeleteFileW(aside.c_str());
                return {};
            }
            error = GetLastError();
            MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        } else {
            error = GetLastError();
        }
    }
    return SystemErrorText(error);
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
