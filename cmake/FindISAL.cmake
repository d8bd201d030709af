# Finds ISA-L as ISAL::ISAL: the static library that scripts/build-isal
# makes from Debian's source with Korvane's change to it, never the
# system's, whose inflate reads blocks that unpackers refuse. On Linux it is
# in KORVANE_ISAL_PREFIX (scripts/install-deps builds it there); the Windows
# SDK holds its own, so that there is no DLL more to ship. Either way, the
# stamp that scripts/build-isal leaves beside it must be there.
if(WIN32)
    # "/" of the SDK, as the toolchain re-roots every search there.
    find_path(KORVANE_ISAL_ROOT share/korvane/isal-patch PATHS / NO_DEFAULT_PATH NO_CACHE)
else()
    if(DEFINED ENV{KORVANE_ISAL_PREFIX})
        set(isal_prefix "$ENV{KORVANE_ISAL_PREFIX}")
    else()
        set(isal_prefix "/opt/korvane-isal")
    endif()
    set(KORVANE_ISAL_PREFIX "${isal_prefix}" CACHE PATH "Where scripts/build-isal put ISA-L")
    find_path(KORVANE_ISAL_ROOT share/korvane/isal-patch PATHS "${KORVANE_ISAL_PREFIX}"
        NO_DEFAULT_PATH NO_CACHE)
endif()
# Not cached, and named apart from what an earlier search for the system's
# library left in a build folder's cache: a build must never keep that one,
# nor an earlier prefix (the fuzzers' instrumented copy has its own).
if(KORVANE_ISAL_ROOT)
    find_path(KORVANE_ISAL_INCLUDE_DIR isa-l/igzip_lib.h PATHS "${KORVANE_ISAL_ROOT}/include"
        NO_DEFAULT_PATH NO_CACHE)
    find_library(KORVANE_ISAL_LIBRARY NAMES libisal.a PATHS "${KORVANE_ISAL_ROOT}/lib"
        NO_DEFAULT_PATH NO_CACHE)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ISAL
    REQUIRED_VARS KORVANE_ISAL_LIBRARY KORVANE_ISAL_INCLUDE_DIR KORVANE_ISAL_ROOT)
if(ISAL_FOUND AND NOT TARGET ISAL::ISAL)
    add_library(ISAL::ISAL STATIC IMPORTED)
    set_target_properties(ISAL::ISAL PROPERTIES
        IMPORTED_LOCATION "${KORVANE_ISAL_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${KORVANE_ISAL_INCLUDE_DIR}")
endif()
