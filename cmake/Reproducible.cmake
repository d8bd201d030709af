# The same source gives the same binaries, whatever folder it is built in:
# paths in debug information and in __FILE__ are written relative to the
# source, and Windows programs carry no link time (with SOURCE_DATE_EPOCH
# set, ld writes that instead). Together with
# SOURCE_DATE_EPOCH, which scripts/release takes from the last commit, and
# its umask, this makes the packages reproducible.

# Later maps are tried first: the build folder before the source folder
# that may hold it.
add_compile_options(
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
endif()
