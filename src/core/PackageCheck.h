#pragma once

#include "PackageFile.h"

#include <string_view>

namespace korvane {

// Throws DownloadError unless the finished package file holds a whole ZIP
// archive whose entries match their checksums. A network's sign-in page, an
// empty answer, or a body cut where the server announced no length would
// otherwise take the place of the user's package and pass for success, and
// so would a package damaged on its way, which the user would only find out
// about when its installer fails. `contentType` is the answer's Content-Type
// value: a web page gets a message of its own, since signing in to the
// network is what fixes it. The archive's structure is judged first, so a
// body that is no whole archive keeps its own message.
void CheckWholePackage(const PackageFile& package, std::string_view contentType);

} // namespace korvane
