#pragma once

#include "Url.h"

#include <QString>
#include <optional>
#include <string>

// Everything the engine does differently on Windows and on Linux: these
// functions, and the package's file while it downloads (PartFile.h). Each
// platform implements them in files of its own (Linux*.cpp, Windows*.cpp);
// the rest of the engine calls only these.
namespace korvane::platform {

// The file-system path of a shell special folder, by its CSIDL number,
// without a trailing separator; empty when the system has none.
QString SpecialFolderPath(int CSIDLFolder);

// The proxy the user's system settings choose for an address, as a libcurl
// proxy string ("" for a direct connection), or nullopt where libcurl reads
// the system's settings itself.
std::optional<std::string> SystemProxyFor(const Url& url);

} // namespace korvane::platform
