# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread model, which
# std::thread and std::mutex need). scripts/build-windows.sh passes the folder that holds the
# Windows builds of the libraries Debian has no MinGW package of (libsodium, PCRE2, GoogleTest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_MC_COMPILER x86_64-w64-mingw32-windmc)

# try_compile projects read this file again without the cache: pass the folder on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TELLWICK_WINDOWS_SYSROOT)
if(NOT TELLWICK_WINDOWS_SYSROOT AND DEFINED ENV{TELLWICK_WINDOWS_SYSROOT})
    set(TELLWICK_WINDOWS_SYSROOT "$ENV{TELLWICK_WINDOWS_SYSROOT}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${TELLWICK_WINDOWS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and build steps that run a Windows program do so under wine (its 64-bit loader
# directly: /usr/bin/wine warns about the missing 32-bit half on every start).
find_program(TELLWICK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(TELLWICK_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TELLWICK_WINE64})
endif()
