# Run by CPack on the staged files of each Windows package, before it packs
# them: our own programs are signed where a key is configured, and
# every file and folder takes the last commit's time, so that the installer
# and the ZIP hold the same bytes whenever they are built.
set(staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
execute_process(
    COMMAND bash "${CPACK_KORVANE_SOURCE_DIR}/scripts/sign-windows" "${staged}/Korvane.exe"
            "${staged}/korvane-fetch.exe"
    COMMAND_ERROR_IS_FATAL ANY)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(
        COMMAND find "${staged}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
        COMMAND_ERROR_IS_FATAL ANY)
endif()
