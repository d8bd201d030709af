#pragma once

#include "DownloadSource.h"
#include "Settings.h"

#include <QString>

namespace korvane {

// The request address of a source: ServerAddress + "/updates/" + package
// name + ".zip". The typed token is kept exactly as typed (blanks and case
// included, an empty one too) but escaped as one path segment: every byte of
// its UTF-8 outside A-Z a-z 0-9 - . _ ~ becomes %XX, so no token can reach
// another folder, a query or a fragment. The token only counts for
// DownloadSource::Token.
QString PackageAddress(DownloadSource source, const QString& token, const Settings& settings);

} // namespace korvane
