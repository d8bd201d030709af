# Cross-compiles for 64-bit Windows with Debian's mingw-w64. The posix
# thread flavour is the one whose libstdc++ has std::thread, which Qt needs.
#
# The Windows SDK (Qt and libcurl built for Windows, see scripts/windows-sdk)
# is taken from KORVANE_WINDOWS_SDK, or /opt/korvane-win-sdk.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR /usr/bin/x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/x86_64-w64-mingw32-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP /usr/bin/x86_64-w64-mingw32-objdump CACHE FILEPATH "")
set(CMAKE_STRIP /usr/bin/x86_64-w64-mingw32-strip CACHE FILEPATH "")

if(DEFINED ENV{KORVANE_WINDOWS_SDK})
    set(korvane_windows_sdk "$ENV{KORVANE_WINDOWS_SDK}")
else()
    set(korvane_windows_sdk /opt/korvane-win-sdk)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${korvane_windows_sdk}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
