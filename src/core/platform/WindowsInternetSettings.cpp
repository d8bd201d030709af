#include "WindowsInternetSettings.h"

#include "WindowsGlobalText.h"

#include <QString>
#include <windows.h>
#include <winhttp.h>

// WinHTTP's reading of the settings, not WinINet's per-connection options:
// under Wine WinINet answers only "direct", whatever the user set, while
// WinHTTP gives the configuration script that Internet Options saved.

namespace korvane::platform {
namespace {

std::string Utf8(const GlobalText& text)
{
    return text ? QString::fromWCharArray(text.get()).toStdString() : std::string();
}

} // namespace

std::optional<ProxySettings> ReadInternetSettings()
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return std::nullopt;
    const GlobalText autoConfigUrl(config.lpszAutoConfigUrl);
    const GlobalText server(config.lpszProxy);
    const GlobalText bypass(config.lpszProxyBypass);

    ProxySettings settings;
    settings.autoDetect = config.fAutoDetect != FALSE;
    settings.autoConfigUrl = Utf8(autoConfigUrl);
    // WinHTTP hands over the fixed proxy only while it is switched on; a
    // server kept in the settings but switched off comes as no string.
    settings.server = Utf8(server);
    settings.useServer = !settings.server.empty();
    settings.bypass = Utf8(bypass);
    return settings;
}

} // namespace korvane::platform
