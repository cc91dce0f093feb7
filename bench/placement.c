/* SPDX-License-Identifier: MIT */
/*
 * Padding in the code section, DNSSD_IPC_PLACEMENT_PAD bytes: linked between
 * the benchmarks' objects and the library, it moves the library's code by
 * that much, so that one build per padding measures the same code at several
 * placements.
 */
#define DNSSD_IPC_STRINGIFY_(x) #x
#define DNSSD_IPC_SKIP_(bytes) ".text\n.skip " DNSSD_IPC_STRINGIFY_(bytes) "\n.previous\n"
__asm__(DNSSD_IPC_SKIP_(DNSSD_IPC_PLACEMENT_PAD));
