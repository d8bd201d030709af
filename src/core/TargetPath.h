#pragma once

#include <QString>

namespace korvane {

// Shell folder number of the desktop, the only folder the program asks for.
inline constexpr int CSIDL_DESKTOP = 0;

// The file-system path of a special folder, without a trailing separator.
// Only CSIDL_DESKTOP is known off Windows: there it is the folder the user
// sees as the desktop (XDG_DESKTOP_DIR on Linux), created if it is missing.
// An unknown folder gives an empty path.
QString GetSpecialFolderPath(int CSIDLFolder);

// Tests set the desktop to a folder of their own, so that no test ever
// writes into a real desktop; an empty path asks the system again.
void SetDesktopFolderForTesting(const QString& folder);

// The desktop's "zuzozarir.zip", the same for every source.
QString TargetFilePath();

} // namespace korvane
