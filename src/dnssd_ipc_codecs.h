/* SPDX-License-Identifier: MIT */
/*
 * Internal: the one definition of every codec but get_string, top to bottom:
 * the bounds rule, byte order, then the functions. dnssd_ipc.cpp includes it
 * to define the exported functions; dnssd_ipc.h includes it when
 * DNSSD_IPC_INLINE is defined, so that the same code is compiled inline into
 * the caller. It is installed only for that; nothing here is an interface of
 * its own. What knows the compiler and the CPU is in dnssd_ipc_machinery.h.
 * Written in the common subset of C99 and C++11.
 */
#ifndef DNSSD_IPC_CODECS_H
#define DNSSD_IPC_CODECS_H

#include "dnssd_ipc.h"
#include "dnssd_ipc_machinery.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if !defined(DNSSD_IPC_INLINE) && !defined(DNSSD_IPC_DEFINE_CODECS)
#error "dnssd_ipc_codecs.h is internal: define DNSSD_IPC_INLINE and include dnssd_ipc.h"
#endif

/*
 * The one bounds rule of every fixed-size reader, as a statement that makes
 * the enclosing reader fail the cursor and return |failure| unless |count|
 * bytes from |in| lie below |end|. The room is judged from the bytes
 * remaining, never from a pointer formed past the end, so a |count| near 2^32
 * cannot wrap on a 32-bit host. The first test turns away a null cursor
 * (0 - 1 wraps to the top) and one beyond the end bound; the second, too few
 * bytes. Two branches, each returning directly, keep the success path free
 * of any other test.
 */
#define DNSSD_IPC_TAKE_OR_FAIL_(ptr, in, end, count, failure)                                  \
    do {                                                                                       \
        if (DNSSD_IPC_UNLIKELY_(DNSSD_IPC_ADDRESS_(in) - 1U >= DNSSD_IPC_ADDRESS_(end))) {     \
            DNSSD_IPC_RARE_PATH_();                                                            \
            *(ptr) = DNSSD_IPC_NULL_;                                                          \
            return failure;                                                                    \
        }                                                                                      \
        if (DNSSD_IPC_UNLIKELY_(DNSSD_IPC_ADDRESS_(end) - DNSSD_IPC_ADDRESS_(in) < (count))) { \
            DNSSD_IPC_RARE_PATH_();                                                            \
            *(ptr) = DNSSD_IPC_NULL_;                                                          \
            return failure;                                                                    \
        }                                                                                      \
    } while (0)

/*
 * Byte order. The compiler's swap builtin where it tells the byte order, so
 * the optimiser sees one operation; bytes one at a time elsewhere. Loads and
 * stores go through memcpy, so no position needs any alignment.
 */
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define DNSSD_IPC_WIRE32_(value) __builtin_bswap32(value)
#define DNSSD_IPC_WIRE16_(value) __builtin_bswap16(value)
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define DNSSD_IPC_WIRE32_(value) (value)
#define DNSSD_IPC_WIRE16_(value) (value)
#else
#define DNSSD_IPC_WIRE32_(value) dnssd_ipc_wire32_(value)
#define DNSSD_IPC_WIRE16_(value) dnssd_ipc_wire16_(value)

/* The word whose bytes in memory are |value| most significant first. */
static inline uint32_t dnssd_ipc_wire32_(uint32_t value) {
    unsigned char bytes[4];
    uint32_t word;
    bytes[0] = DNSSD_IPC_CAST_(unsigned char, value >> 24);
    bytes[1] = DNSSD_IPC_CAST_(unsigned char, value >> 16);
    bytes[2] = DNSSD_IPC_CAST_(unsigned char, value >> 8);
    bytes[3] = DNSSD_IPC_CAST_(unsigned char, value);
    memcpy(&word, bytes, sizeof word);
    return word;
}

static inline uint16_t dnssd_ipc_wire16_(uint16_t value) {
    unsigned char bytes[2];
    uint16_t half;
    bytes[0] = DNSSD_IPC_CAST_(unsigned char, value >> 8);
    bytes[1] = DNSSD_IPC_CAST_(unsigned char, value);
    memcpy(&half, bytes, sizeof half);
    return half;
}
#endif

/*
 * Converts the 4-byte word at |at| between host and network order, with one
 * 4-byte load and one 4-byte store. The empty asm before the swap keeps each
 * word in a register of its own: a compiler that merged the first four into
 * one 16-byte load could not take them from the 4-byte stores that filled
 * the header just before, and would wait for the stores to reach the cache.
 * Compiled into the caller by g++, the one after the store, which reads the
 * four bytes stored, keeps it from merging the four stores into one as well
 * (clang does not merge them). The library's own copy goes without it: g++
 * would no longer inline the function under LTO, and a call costs more than
 * the merged store.
 */
static inline void dnssd_ipc_convert_word_(unsigned char *at) {
    uint32_t word;
    memcpy(&word, at, sizeof word);
#if defined(__GNUC__)
    __asm__("" : "+r"(word));
#endif
    word = DNSSD_IPC_WIRE32_(word);
    memcpy(at, &word, sizeof word);
#if defined(__GNUC__) && !defined(__clang__) && defined(DNSSD_IPC_INLINE)
    __asm__("" : : "m"(at[0]), "m"(at[1]), "m"(at[2]), "m"(at[3]));
#endif
}

/*
 * get_string's window: what the destination can hold and the end bound
 * allows, 0 for a null cursor as for one at or beyond the end bound (the
 * same first test as the bounds rule).
 */
static inline size_t dnssd_ipc_string_window_(const char *position, const char *end, uint32_t buflen) {
    const uintptr_t here = DNSSD_IPC_ADDRESS_(position);
    const uintptr_t limit = DNSSD_IPC_ADDRESS_(end);
    size_t available;
    if (DNSSD_IPC_UNLIKELY_(here - 1U >= limit)) {
        DNSSD_IPC_RARE_PATH_();
        return 0U;
    }
    available = limit - here;
    return available < buflen ? available : buflen;
}

#if defined(DNSSD_IPC_SHORT_PUT_STRING_)
#define DNSSD_IPC_SHORT_GET_STRING_ 1
/*
 * get_string for a string that ends within its first two 16-byte blocks in
 * a window that holds both, as most strings on the wire do (a type or a
 * domain within the first, most service names within the second): copies
 * it, stores the cursor past it and returns 1. Otherwise returns 0 with the
 * cursor untouched, having copied the two blocks when the window holds them
 * (none of their bytes is zero), and nothing when it does not.
 */
static inline int dnssd_ipc_get_short_string_(const char **ptr, const char *position, char *buffer,
                                              size_t window) {
    __m128i first;
    __m128i second;
    unsigned zeros;
    size_t size;
    if (DNSSD_IPC_UNLIKELY_(window < 32U)) {
        return 0;
    }
#if defined(DNSSD_IPC_INLINE)
    /*
     * Inline, the compiler is not told which objects the two point into: it
     * cannot follow the window, and would take the block moves for accesses
     * past the ends of smaller ones and warn of them.
     */
    __asm__("" : "+r"(position), "+r"(buffer));
#endif
    memcpy(&first, position, sizeof first);
    zeros = dnssd_ipc_zero_flags_(first);
    if (zeros != 0) {
        size = dnssd_ipc_lowest_bit_(zeros) + 1U;
        dnssd_ipc_copy_short_(buffer, position, size);
        *ptr = position + size;
        return 1;
    }
    memcpy(&second, position + 16, sizeof second);
    zeros = dnssd_ipc_zero_flags_(second);
    memcpy(buffer, &first, sizeof first);
    if (DNSSD_IPC_UNLIKELY_(zeros == 0)) {
        memcpy(buffer + 16, &second, sizeof second);
        return 0;
    }
    /* The block that ends with the terminator, over bytes already copied. */
    size = 17U + dnssd_ipc_lowest_bit_(zeros);
    memcpy(buffer + size - 16U, position + size - 16U, 16U);
    *ptr = position + size;
    return 1;
}
#endif

/*
 * The functions themselves, as dnssd_ipc.h declares them: exported from the
 * library, or static inline in a caller that asked for DNSSD_IPC_INLINE.
 */

DNSSD_IPC_CODEC void put_uint32(uint32_t value, char **ptr) {
    const uint32_t wire = DNSSD_IPC_WIRE32_(value);
    memcpy(*ptr, &wire, sizeof wire);
    *ptr += sizeof wire;
}

DNSSD_IPC_CODEC uint32_t get_uint32(const char **ptr, const char *end) {
    const char *in = *ptr;
    uint32_t wire;
    DNSSD_IPC_TAKE_OR_FAIL_(ptr, in, end, sizeof wire, 0);
    *ptr = in + sizeof wire;
    memcpy(&wire, in, sizeof wire);
    return DNSSD_IPC_WIRE32_(wire);
}

DNSSD_IPC_CODEC void put_uint16(uint16_t value, char **ptr) {
    const uint16_t wire = DNSSD_IPC_WIRE16_(value);
    memcpy(*ptr, &wire, sizeof wire);
    *ptr += sizeof wire;
}

DNSSD_IPC_CODEC uint16_t get_uint16(const char **ptr, const char *end) {
    const char *in = *ptr;
    uint16_t wire;
    DNSSD_IPC_TAKE_OR_FAIL_(ptr, in, end, sizeof wire, 0);
    *ptr = in + sizeof wire;
    memcpy(&wire, in, sizeof wire);
    return DNSSD_IPC_WIRE16_(wire);
}

#if defined(DNSSD_IPC_SHORT_PUT_STRING_)
/*
 * put_string past the first 17 to 32 bytes of a long string, which the
 * short path copied: the C library copies what is left. Out of line and
 * called last, so that the short path is a leaf that saves no register; its
 * result is hidden from clang, which would otherwise return the 0 itself
 * after a call in place of a jump.
 */
DNSSD_IPC_OUT_OF_LINE_ static int dnssd_ipc_put_long_string_(const char *in, char *out, char **ptr) {
    const size_t copied = 32U - (DNSSD_IPC_ADDRESS_(in) & 15U);
    int result = 0;
    *ptr = DNSSD_IPC_STPCPY_(out + copied, in + copied) + 1;
    DNSSD_IPC_HIDE_(result);
    return result;
}
#endif

DNSSD_IPC_CODEC int put_string(const char *str, char **ptr) {
    const char *in = str;
    char *out = *ptr;
    if (in == DNSSD_IPC_NULL_) {
        /* Written as the empty string. */
        *out = '\0';
        *ptr = out + 1;
        return 0;
    }
#if defined(DNSSD_IPC_SHORT_PUT_STRING_)
    if (__builtin_constant_p(__builtin_strlen(in)) != 0) {
        /* A literal, in the inline mode: the compiler knows its bytes. */
        const size_t size = __builtin_strlen(in) + 1U;
        memcpy(out, in, size);
        *ptr = out + size;
        return 0;
    }
    /*
     * The compiler is not told which object |in| points into: it would take
     * the copies of a longer string than that object holds, which the scan
     * never reaches, for reads past its end and warn of them.
     */
    __asm__("" : "+r"(in));
    {
        char *const after = dnssd_ipc_put_short_string_(out, in);
        if (DNSSD_IPC_UNLIKELY_(after == DNSSD_IPC_NULL_)) {
            return dnssd_ipc_put_long_string_(in, out, ptr);
        }
        *ptr = after;
        return 0;
    }
#else
    *ptr = DNSSD_IPC_STPCPY_(out, in) + 1;
    return 0;
#endif
}

#if defined(DNSSD_IPC_INLINE_GET_STRING_)
/*
 * Inline, the strings that end in their first two blocks; every other one
 * goes to the library's get_string, which scans it again from the start.
 */
static inline int get_string(const char **ptr, const char *end, char *buffer, uint32_t buflen) {
    const char *const position = *ptr;
    if (dnssd_ipc_get_short_string_(ptr, position, buffer, dnssd_ipc_string_window_(position, end, buflen)) !=
        0) {
        return 0;
    }
    return dnssd_ipc_library_get_string_(ptr, end, buffer, buflen);
}
#endif

DNSSD_IPC_CODEC void put_rdata(uint32_t rdlen, const void *rdata, char **ptr) {
    /* memcpy must not see the null |rdata| that an empty block may come with. */
    if (rdlen == 0) {
        return;
    }
    memcpy(*ptr, rdata, rdlen);
    *ptr += rdlen;
}

DNSSD_IPC_CODEC const char *get_rdata(const char **ptr, const char *end, uint32_t rdlen) {
    const char *in = *ptr;
    DNSSD_IPC_TAKE_OR_FAIL_(ptr, in, end, rdlen, DNSSD_IPC_NULL_);
    *ptr = in + rdlen;
    return in;
}

DNSSD_IPC_CODEC void ConvertHeaderBytes(message_header *hdr) {
    unsigned char *bytes = DNSSD_IPC_CAST_(unsigned char *, DNSSD_IPC_CAST_(void *, hdr));
    dnssd_ipc_convert_word_(bytes + offsetof(message_header, version));
    dnssd_ipc_convert_word_(bytes + offsetof(message_header, datalen));
    dnssd_ipc_convert_word_(bytes + offsetof(message_header, ipc_flags));
    dnssd_ipc_convert_word_(bytes + offsetof(message_header, op));
    dnssd_ipc_convert_word_(bytes + offsetof(message_header, reg_index));
}

#endif /* DNSSD_IPC_CODECS_H */
