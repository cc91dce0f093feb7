# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM (ARMv7, hard-float EABI: Debian's armhf) with
# Debian's g++-arm-linux-gnueabihf. Plain char is unsigned here, size_t is
# 32 bits, and a double-word load from an unaligned address faults.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(DNSSD_IPC_CROSS_TRIPLE arm-linux-gnueabihf)
set(DNSSD_IPC_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-linux-cross.cmake)
