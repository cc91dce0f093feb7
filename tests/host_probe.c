/* SPDX-License-Identifier: MIT */
/*
 * Prints the host the tests run on: its byte order, pointer width and data
 * model as the running program finds them, the architecture the compiler
 * built for, and on POSIX systems the machine that the kernel (or qemu-user,
 * which answers for the machine it emulates) reports. A cross run's log thus
 * shows which host it really was; scripts/checks/cross-test.sh checks the line.
 */
#if !defined(_WIN32)
/* uname() is POSIX, which a strict C99 build has to ask for. */
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp) */
#define _POSIX_C_SOURCE 200112L
#include <sys/utsname.h>
#endif

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define HOST_STRING(x) #x
#define HOST_VALUE(x) HOST_STRING(x)

#if defined(__x86_64__) || defined(_M_X64)
#define HOST_ARCHITECTURE "x86-64"
#elif defined(__i386__) || defined(_M_IX86)
#define HOST_ARCHITECTURE "i386"
#elif defined(__aarch64__)
#define HOST_ARCHITECTURE "aarch64"
#elif defined(__arm__) && defined(__ARM_EABI__) && defined(__ARM_PCS_VFP)
#define HOST_ARCHITECTURE "armv" HOST_VALUE(__ARM_ARCH) " hard-float EABI"
#elif defined(__arm__) && defined(__ARM_EABI__)
#define HOST_ARCHITECTURE "armv" HOST_VALUE(__ARM_ARCH) " soft-float EABI"
#elif defined(__s390x__)
#define HOST_ARCHITECTURE "s390x"
#else
#define HOST_ARCHITECTURE "unknown architecture"
#endif

/* ILP32: int, long and pointers of 32 bits; LP64: long and pointers of 64;
 * LLP64 (64-bit Windows): pointers of 64 bits but long of 32. */
static const char *data_model(void) {
    if (sizeof(void *) == 4 && sizeof(long) == 4) {
        return "ILP32";
    }
    if (sizeof(void *) == 8 && sizeof(long) == 8) {
        return "LP64";
    }
    if (sizeof(void *) == 8 && sizeof(long) == 4) {
        return "LLP64";
    }
    return "unusual data model";
}

int main(void) {
    const uint32_t word = 0x01020304U;
    unsigned char first;
    char system[2 * 65 + 2] = "Windows";
    memcpy(&first, &word, 1);
    if (first != 0x01 && first != 0x04) {
        fprintf(stderr, "host_probe: mixed byte order (first byte %02x)\n", (unsigned)first);
        return 1;
    }
#if !defined(_WIN32)
    {
        struct utsname name;
        if (uname(&name) != 0) {
            fprintf(stderr, "host_probe: uname failed\n");
            return 1;
        }
        snprintf(system, sizeof system, "%s %s", name.sysname, name.machine);
    }
#endif
    printf("host: %s, %u-bit pointers, %s, %s, on %s\n", first == 0x01 ? "big-endian" : "little-endian",
           (unsigned)(sizeof(void *) * CHAR_BIT), data_model(), HOST_ARCHITECTURE, system);
    return 0;
}
