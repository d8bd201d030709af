# Finds ISA-L as ISAL::ISAL: the static library that scripts/build-isal
# makes from Debian's source with Korvane's change to it, never the
# system's, whose inflate reads blocks that unpackers refuse. On Linux it is
# in KORVANE_ISAL_PREFIX (scripts/install-deps builds it there); the Windows
# SDK holds its own, so that there is no DLL more to ship.
if(WIN32)
    find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
    find_library(ISAL_LIBRARY NAMES libisal.a)
else()
    set(KORVANE_ISAL_PREFIX "/opt/korvane-isal" CACHE PATH "Where scripts/build-isal put ISA-L")
    # Not cached: a build whose prefix changes (the fuzzers' instrumented
    # copy) must not keep the earlier one.
    find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h PATHS "${KORVANE_ISAL_PREFIX}/include"
        NO_DEFAULT_PATH NO_CACHE)
    find_library(ISAL_LIBRARY NAMES libisal.a PATHS "${KORVANE_ISAL_PREFIX}/lib"
        NO_DEFAULT_PATH NO_CACHE)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(ISAL REQUIRED_VARS ISAL_LIBRARY ISAL_INCLUDE_DIR)
if(ISAL_FOUND AND NOT TARGET ISAL::ISAL)
    add_library(ISAL::ISAL STATIC IMPORTED)
    set_target_properties(ISAL::ISAL PROPERTIES
        IMPORTED_LOCATION "${ISAL_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${ISAL_INCLUDE_DIR}")
endif()
mark_as_advanced(ISAL_INCLUDE_DIR ISAL_LIBRARY)
