#include "WindowsInternetSettings.h"

#include "WindowsGlobalText.h"

#include <QString>
#include <memory>
#include <windows.h>
#include <wininet.h>

// WinINet's headers and WinHTTP's cannot share a file; this one reads the
// settings through WinINet, which keeps them per user.

namespace korvane::platform {
namespace {

std::string Utf8(const GlobalText& text)
{
    return text ? QString::fromWCharArray(text.get()).toStdString() : std::string();
}

bool Query(INTERNET_PER_CONN_OPTIONW* options, DWORD count)
{
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof(list);
    list.pszConnection = nullptr; // the local network, as the system uses it
    list.dwOptionCount = count;
    list.pOptions = options;
    DWORD size = sizeof(list);
    return InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size);
}

} // namespace

std::optional<ProxySettings> ReadInternetSettings()
{
    INTERNET_PER_CONN_OPTIONW options[4]{};
    // Since Windows 7 the flags as the user set them are FLAGS_UI; older
    // systems and Wine know only FLAGS.
    options[0].dwOption = INTERNET_PER_CONN_FLAGS_UI;
    options[1].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
    options[2].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options[3].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    if (!Query(options, 4)) {
        options[0].dwOption = INTERNET_PER_CONN_FLAGS;
        if (!Query(options, 4))
            return std::nullopt;
    }
    const GlobalText autoConfigUrl(options[1].Value.pszValue);
    const GlobalText server(options[2].Value.pszValue);
    const GlobalText bypass(options[3].Value.pszValue);

    const DWORD flags = options[0].Value.dwValue;
    ProxySettings settings;
    settings.autoDetect = (flags & PROXY_TYPE_AUTO_DETECT) != 0;
    if (flags & PROXY_TYPE_AUTO_PROXY_URL)
        settings.autoConfigUrl = Utf8(autoConfigUrl);
    settings.useServer = (flags & PROXY_TYPE_PROXY) != 0;
    settings.server = Utf8(server);
    settings.bypass = Utf8(bypass);
    return settings;
}

} // namespace korvane::platform
