# SPDX-License-Identifier: MIT
# Cross build for 64-bit little-endian ARM (AArch64) with Debian's
# g++-aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DNSSD_IPC_CROSS_TRIPLE aarch64-linux-gnu)
set(DNSSD_IPC_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
