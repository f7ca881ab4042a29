# Runs the Windows executables built here under wine (tests, the discovery of
# GoogleTest cases), through the launcher <build>/wine/run, which keeps the
# wine prefix and HOME inside the build folder.
if(CMAKE_CROSSCOMPILING_EMULATOR)
    return()
endif()
find_program(ORVALIS_WINE NAMES wine64 wine)
find_program(ORVALIS_WINESERVER NAMES wineserver PATHS /usr/lib/wine)
find_program(ORVALIS_WINEBOOT NAMES wineboot)
if(NOT ORVALIS_WINE OR NOT ORVALIS_WINESERVER OR NOT ORVALIS_WINEBOOT)
    message(STATUS "wine not found: the Windows tests cannot run here")
    return()
endif()

# The folders of the DLLs the executables need: the mingw-w64 runtime and
# the dependency prefix.
set(dll_dirs "")
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${dll_path}" AND EXISTS "${dll_path}")
        get_filename_component(dll_dir "${dll_path}" DIRECTORY)
        list(APPEND dll_dirs "Z:${dll_dir}")
    endif()
endforeach()
if(ORVALIS_WINDOWS_DEPS)
    list(APPEND dll_dirs "Z:${ORVALIS_WINDOWS_DEPS}/bin")
endif()
list(REMOVE_DUPLICATES dll_dirs)
string(JOIN ";" ORVALIS_WINE_DLL_PATH ${dll_dirs})

set(ORVALIS_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${ORVALIS_WINE_ROOT}/run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVALIS_WINE_ROOT}/run)
