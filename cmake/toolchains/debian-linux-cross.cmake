# SPDX-License-Identifier: MIT
# What every Linux cross build with a Debian cross compiler shares; the
# toolchain file of a host sets DNSSD_IPC_CROSS_TRIPLE (the compiler's prefix
# and the directory of its sysroot), CMAKE_SYSTEM_PROCESSOR and
# DNSSD_IPC_CROSS_QEMU, then includes this. Programs run under qemu-user, so
# CTest and gtest_discover_tests work as on the build host.
set(CMAKE_SYSTEM_NAME Linux)

set(DNSSD_IPC_CROSS_SYSROOT /usr/${DNSSD_IPC_CROSS_TRIPLE})
set(CMAKE_C_COMPILER ${DNSSD_IPC_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DNSSD_IPC_CROSS_TRIPLE}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DNSSD_IPC_CROSS_QEMU} -L ${DNSSD_IPC_CROSS_SYSROOT})

# Libraries and packages (GoogleTest among them) come from the target's tree
# or from a prefix the caller adds to CMAKE_FIND_ROOT_PATH, never from the host.
list(APPEND CMAKE_FIND_ROOT_PATH ${DNSSD_IPC_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
