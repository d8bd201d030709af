#pragma once

#include <string>
#include <windows.h>

namespace korvane::platform {

// The system's own text for a Windows error code, in the user's language, as
// messages quote it. (The C++ library's system_category() gives C library
// texts for these codes instead.)
std::string SystemErrorText(DWORD code);

} // namespace korvane::platform
