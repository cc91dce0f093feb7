/* SPDX-License-Identifier: MIT */
/*
 * Prints the byte order and pointer width of the host the tests run on, so a
 * cross run's log shows which host it really was (scripts/cross-test.sh
 * checks the line).
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    const uint32_t word = 0x01020304U;
    unsigned char first;
    memcpy(&first, &word, 1);
    if (first != 0x01 && first != 0x04) {
        fprintf(stderr, "host_probe: mixed byte order (first byte %02x)\n", (unsigned)first);
        return 1;
    }
    printf("host: %s, %u-bit pointers\n", first == 0x01 ? "big-endian" : "little-endian",
           (unsigned)(sizeof(void *) * 8));
    return 0;
}
