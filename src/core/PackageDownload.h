#pragma once

#include "DownloadStop.h"
#include "HttpClient.h"
#include "TransferLimits.h"
#include "TransferProgress.h"

#include <QString>

namespace korvane {

// Downloads the package at `address` and stores it at `targetPath`,
// replacing an earlier copy only once the new one is complete and on disk.
// Up to five redirects are followed. An answer outside 200-299 is an error
// and writes nothing, and so is a body that is no whole ZIP archive. Every
// failure throws DownloadError with the text for the user and leaves an
// earlier copy exactly as it was. The computer is kept from sleeping
// meanwhile; the screen may still dim. How far the package's body has come
// goes to `progress`, on the calling thread. The client serves this one
// download and its redirect chain. A request on `stop` ends the download at
// once with DownloadError "The download was stopped; ...", unless the
// package is already being put in place.
void DownloadPackage(HttpClient& client, const QString& address, const QString& targetPath,
                     const ProgressReport& progress = {}, const DownloadStop* stop = nullptr);

// The same with a client of its own.
void DownloadPackage(const QString& address, const QString& targetPath,
                     const TransferLimits& limits = {}, const ProgressReport& progress = {},
                     const DownloadStop* stop = nullptr);

} // namespace korvane
