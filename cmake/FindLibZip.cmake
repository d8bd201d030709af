# Finds libzip's library and headers as LibZip::LibZip, which only the fuzz
# targets link, for a second opinion. Debian's own CMake package for libzip
# names its command-line tools too, and fails where they are not installed;
# the library is all the fuzz targets need.
find_path(LibZip_INCLUDE_DIR zip.h)
find_library(LibZip_LIBRARY NAMES zip libzip)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibZip REQUIRED_VARS LibZip_LIBRARY LibZip_INCLUDE_DIR)
if(LibZip_FOUND AND NOT TARGET LibZip::LibZip)
    add_library(LibZip::LibZip UNKNOWN IMPORTED)
    set_target_properties(LibZip::LibZip PROPERTIES
        IMPORTED_LOCATION "${LibZip_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${LibZip_INCLUDE_DIR}")
    # A static libzip, as the fuzzers build it, brings zlib and libbz2 along.
    if(LibZip_LIBRARY MATCHES "\\.a$" AND NOT LibZip_LIBRARY MATCHES "\\.dll\\.a$")
        find_package(ZLIB REQUIRED)
        find_package(BZip2 REQUIRED)
        set_property(TARGET LibZip::LibZip PROPERTY INTERFACE_LINK_LIBRARIES ZLIB::ZLIB
                     BZip2::BZip2)
    endif()
endif()
mark_as_advanced(LibZip_INCLUDE_DIR LibZip_LIBRARY)
