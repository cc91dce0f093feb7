# SPDX-License-Identifier: MIT
# Cross build for 64-bit big-endian s390x with Debian's g++-s390x-linux-gnu;
# programs run under qemu-user, so CTest and gtest_discover_tests work as on
# the host.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(DNSSD_IPC_S390X_SYSROOT /usr/s390x-linux-gnu)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L ${DNSSD_IPC_S390X_SYSROOT})

# Libraries and packages (GoogleTest among them) come from the target's tree
# or from a prefix the caller adds to CMAKE_FIND_ROOT_PATH, never from the host.
list(APPEND CMAKE_FIND_ROOT_PATH ${DNSSD_IPC_S390X_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
