#pragma once

#include "Url.h"

#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>

// Everything the engine does differently on Windows and on Linux. Each
// platform implements this in a file of its own (LinuxPlatform.cpp,
// WindowsPlatform.cpp); the rest of the engine calls only these.
namespace korvane::platform {

// The file-system path of a shell special folder, by its CSIDL number,
// without a trailing separator; empty when the system has none.
QString SpecialFolderPath(int CSIDLFolder);

// Forces what was written to an open file (a QFile handle) onto the disk.
bool FlushToDisk(int descriptor);

// A hint while a large file is written: starts write-back of the range
// [start, start + length) and waits for the `behind` bytes before it, so
// that the disk works while the network does and dirty pages stay bounded.
// False where the system offers no such thing; the final flush then does
// the whole job.
bool WriteBehind(int descriptor, qint64 start, qint64 length, qint64 behind);

// Hides a file from the user's view of its folder, where the name does not.
void HideFile(const QString& path);

// Puts the file `from` in place of `to` in one step. `to` itself is
// replaced, even when it is a symbolic link, never the file a link points
// to. Returns the system's text for the failure, or an empty string.
std::string MoveIntoPlace(const QString& from, const QString& to);

// The proxy the user's system settings choose for an address, as a libcurl
// proxy string ("" for a direct connection), or nullopt where libcurl reads
// the system's settings itself.
std::optional<std::string> SystemProxyFor(const Url& url);

} // namespace korvane::platform
