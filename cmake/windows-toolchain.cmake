# SPDX-License-Identifier: GPL-3.0-or-later
# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads: Qt
# and std::thread need them) against the static SDK that
# scripts/windows-sdk.sh builds. Used for that SDK's HDF5 and for the project.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DRAV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DRAV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DRAV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DRAV_MINGW_TRIPLE}-windres)

# try_compile projects read this file again without the cache: fall back
# to the environment, then to the default place.
if(NOT DRAV_WINDOWS_SDK)
    if(DEFINED ENV{DRAV_WINDOWS_SDK} AND NOT "$ENV{DRAV_WINDOWS_SDK}" STREQUAL "")
        set(DRAV_WINDOWS_SDK "$ENV{DRAV_WINDOWS_SDK}")
    else()
        set(DRAV_WINDOWS_SDK "$ENV{HOME}/.cache/drav-windows-sdk")
    endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DRAV_WINDOWS_SDK)

set(CMAKE_FIND_ROOT_PATH
    /usr/${DRAV_MINGW_TRIPLE}
    ${DRAV_WINDOWS_SDK}/zlib
    ${DRAV_WINDOWS_SDK}/hdf5
    ${DRAV_WINDOWS_SDK}/qt5)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: no compiler runtime DLL to ship or to find under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs built for Windows run under Wine (HDF5 runs its detection
# programs at build time).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
