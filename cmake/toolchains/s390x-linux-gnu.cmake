# SPDX-License-Identifier: MIT
# Cross build for 64-bit big-endian s390x with Debian's g++-s390x-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(DNSSD_IPC_CROSS_TRIPLE s390x-linux-gnu)
set(DNSSD_IPC_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
