# Installs the DLLs that Korvane's programs and plugins import, as objdump
# reads them, from the folders given; the imports found in none of them are
# Windows' own and stay out. Runs at install time, with
#   KORVANE_BINARIES  the programs and plugins
#   KORVANE_DLL_FOLDERS  where their DLLs may be
#   KORVANE_OBJDUMP, KORVANE_STRIP  the cross objdump and strip
#
# CMake lower-cases DLL names before looking for them, which finds nothing
# on a case-sensitive disk ("Qt6Core.dll" is looked for as "qt6core.dll").
# So the imports it cannot resolve are matched here by their lower-case
# names, and their own imports read in turn, until nothing new turns up.

cmake_policy(SET CMP0057 NEW) # if(IN_LIST)

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${KORVANE_OBJDUMP}")

set(available)
foreach(folder IN LISTS KORVANE_DLL_FOLDERS)
    file(GLOB dlls "${folder}/*.dll")
    foreach(dll IN LISTS dlls)
        get_filename_component(name "${dll}" NAME)
        string(TOLOWER "${name}" name)
        if(NOT DEFINED dll_${name})
            set(dll_${name} "${dll}")
        endif()
    endforeach()
endforeach()

set(found)
set(to_read ${KORVANE_BINARIES})
while(to_read)
    file(GET_RUNTIME_DEPENDENCIES
        LIBRARIES ${to_read}
        DIRECTORIES ${KORVANE_DLL_FOLDERS}
        RESOLVED_DEPENDENCIES_VAR resolved
        UNRESOLVED_DEPENDENCIES_VAR unresolved)
    set(to_read)
    foreach(name IN LISTS unresolved)
        string(TOLOWER "${name}" name)
        if(DEFINED dll_${name})
            list(APPEND resolved "${dll_${name}}")
        endif()
    endforeach()
    foreach(dll IN LISTS resolved)
        if(NOT dll IN_LIST found)
            list(APPEND found "${dll}")
            list(APPEND to_read "${dll}")
        endif()
    endforeach()
endwhile()

list(SORT found)
file(INSTALL ${found} DESTINATION "${CMAKE_INSTALL_PREFIX}")
# A stripped install (cmake --install --strip, or CPack) strips them too:
# the compiler's runtime alone is 23 MB with its symbols.
if(CMAKE_INSTALL_DO_STRIP)
    foreach(dll IN LISTS found)
        get_filename_component(name "${dll}" NAME)
        execute_process(COMMAND "${KORVANE_STRIP}" --strip-unneeded "${CMAKE_INSTALL_PREFIX}/${name}"
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "cannot strip ${name}")
        endif()
    endforeach()
endif()
