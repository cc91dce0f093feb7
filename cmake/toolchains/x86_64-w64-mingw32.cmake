# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with Debian's g++-mingw-w64-x86-64-posix
# (the POSIX thread model, for std::thread); programs run under wine, so CTest
# and gtest_discover_tests work as on the build host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(DNSSD_IPC_MINGW_ROOT /usr/x86_64-w64-mingw32)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# The compiler's own runtime (libgcc, libstdc++, winpthread) is linked in, so
# a program needs no DLL beside it but the project's own and the system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Each build tree has a wine prefix of its own, which scripts/checks/cross-test.sh
# creates before the first program runs; wine's diagnostics stay quiet. A
# shared build's DLL sits at the top of the build tree, where WINEPATH lets
# the programs in its subdirectories find it.
find_program(DNSSD_IPC_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT DNSSD_IPC_WINE)
  find_program(DNSSD_IPC_WINE NAMES wine64 wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
    "WINEPATH=${CMAKE_BINARY_DIR}" ${DNSSD_IPC_WINE})

list(APPEND CMAKE_FIND_ROOT_PATH ${DNSSD_IPC_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
