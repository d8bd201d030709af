# The same source gives the same binaries, whatever folder it is built in:
# paths in debug information and in __FILE__ are written relative to the
# source, and Windows programs carry no link time. Together with
# SOURCE_DATE_EPOCH, which scripts/release takes from the last commit,
# this makes the packages reproducible.

# Later maps are tried first: the build folder before the source folder
# that may hold it.
add_compile_options(
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
endif()
# Installed folders get the same rights whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
