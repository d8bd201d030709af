#pragma once

#include <memory>
#include <windows.h>

namespace korvane::platform {

// A string that a Windows function allocated with GlobalAlloc for the
// caller, freed when it goes.
struct GlobalFreeDeleter
{
    void operator()(wchar_t* text) const { GlobalFree(text); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalFreeDeleter>;

} // namespace korvane::platform
