# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, which std::thread and std::mutex need).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DORVALIS_WINDOWS_DEPS=<prefix of the Windows builds of the dependencies>
#
# scripts/build-windows.sh builds that prefix and passes it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVALIS_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVALIS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVALIS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVALIS_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${ORVALIS_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORVALIS_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# The dependency prefix is also wanted inside CMake's own test projects.
if(NOT ORVALIS_WINDOWS_DEPS AND DEFINED ENV{ORVALIS_WINDOWS_DEPS})
    set(ORVALIS_WINDOWS_DEPS "$ENV{ORVALIS_WINDOWS_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVALIS_WINDOWS_DEPS)

# Libraries, headers and packages come from the dependency prefix and the
# mingw-w64 runtime only, never from the build machine; programs (moc, rcc,
# python) from the build machine.
set(CMAKE_FIND_ROOT_PATH ${ORVALIS_WINDOWS_DEPS} /usr/${ORVALIS_MINGW_TRIPLET})
if(ORVALIS_WINDOWS_DEPS)
    list(PREPEND CMAKE_PREFIX_PATH ${ORVALIS_WINDOWS_DEPS})
    # pkg-config (libssh) reads only the prefix's .pc files.
    set(ENV{PKG_CONFIG_LIBDIR} "${ORVALIS_WINDOWS_DEPS}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
