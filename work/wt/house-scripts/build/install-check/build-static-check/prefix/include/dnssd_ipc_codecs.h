/* SPDX-License-Identifier: MIT */
/*
 * Internal: the one definition of every codec but get_string. dnssd_ipc.cpp
 * includes it to define the exported functions; dnssd_ipc.h includes it when
 * DNSSD_IPC_INLINE is defined, so that the same code is compiled inline into
 * the caller. It is installed only for that; nothing here is an interface of
 * its own. Written in the common subset of C99 and C++11.
 */
#ifndef DNSSD_IPC_CODECS_H
#define DNSSD_IPC_CODECS_H

#include "dnssd_ipc.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if !defined(DNSSD_IPC_INLINE) && !defined(DNSSD_IPC_DEFINE_CODECS)
#error "dnssd_ipc_codecs.h is internal: define DNSSD_IPC_INLINE and include dnssd_ipc.h"
#endif

/* Spellings that differ between the two languages. */
#ifdef __cplusplus
#define DNSSD_IPC_NULL_ nullptr
#define DNSSD_IPC_CAST_(type, value) static_cast<type>(value)
#define DNSSD_IPC_ADDRESS_(pointer) reinterpret_cast<uintptr_t>(pointer)
#define DNSSD_IPC_POINTER_(address) reinterpret_cast<const void *>(address)
#else
#define DNSSD_IPC_NULL_ NULL
#define DNSSD_IPC_CAST_(type, value) ((type)(value))
#define DNSSD_IPC_ADDRESS_(pointer) ((uintptr_t)(pointer))
#define DNSSD_IPC_POINTER_(address) ((const void *)(address))
#endif

/*
 * A bounds test that fails is the rare case. Marked so, each test compiles to
 * a branch of its own that falls through on success; without the mark clang
 * merges the two tests into flag arithmetic and the caller's next read waits
 * on it.
 */
#if defined(__GNUC__)
#define DNSSD_IPC_UNLIKELY_(condition) __builtin_expect((condition) ? 1L : 0L, 0L)
#else
#define DNSSD_IPC_UNLIKELY_(condition) (condition)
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
            *(ptr) = DNSSD_IPC_NULL_;                                                          \
            return failure;                                                                    \
        }                                                                                      \
        if (DNSSD_IPC_UNLIKELY_(DNSSD_IPC_ADDRESS_(end) - DNSSD_IPC_ADDRESS_(in) < (count))) { \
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
 * put_string's copy, in one pass: the C library's stpcpy, which returns the
 * address of the zero byte it stored, where the platform has it.
 */
#if defined(__GNUC__) && !defined(_WIN32) && !defined(__CYGWIN__)
#define DNSSD_IPC_STPCPY_(out, str) __builtin_stpcpy(out, str)
#else
#define DNSSD_IPC_STPCPY_(out, str) dnssd_ipc_stpcpy_(out, str)
static inline char *dnssd_ipc_stpcpy_(char *out, const char *str) {
    const size_t length = strlen(str);
    memcpy(out, str, length + 1);
    return out + length;
}
#endif

/*
 * The index of the lowest set bit of a non-zero |flags|. Without BMI clang
 * compiles the builtin to bsf, which takes twice as long as tzcnt on recent
 * x86-64; tzcnt is encoded as rep bsf, which older processors run as bsf,
 * and for a non-zero operand both give the same result.
 */
#if defined(__GNUC__)
static inline unsigned dnssd_ipc_lowest_bit_(unsigned flags) {
#if defined(__clang__) && (defined(__x86_64__) || defined(__i386__)) && !defined(__BMI__)
    unsigned index;
    __asm__("rep bsf %1, %0" : "=r"(index) : "r"(flags) : "cc");
    return index;
#else
    return DNSSD_IPC_CAST_(unsigned, __builtin_ctz(flags));
#endif
}

static inline unsigned dnssd_ipc_lowest_bit64_(uint64_t flags) {
#if defined(__clang__) && defined(__x86_64__) && !defined(__BMI__)
    uint64_t index;
    __asm__("rep bsf %1, %0" : "=r"(index) : "r"(flags) : "cc");
    return DNSSD_IPC_CAST_(unsigned, index);
#else
    return DNSSD_IPC_CAST_(unsigned, __builtin_ctzll(flags));
#endif
}
#endif

#if defined(__SSE2__) && defined(__GNUC__)
#define DNSSD_IPC_SHORT_PUT_STRING_ 1
#include <emmintrin.h>

/*
 * The scan under put_string's short path reads whole aligned 16-byte blocks,
 * bytes beyond the string's terminator and before its start among them. An
 * aligned block never crosses a page, so the read cannot fault, but the
 * sanitizers would see bytes outside the string's object read (or, under
 * the thread sanitizer, raced on) and report them; they are told to leave
 * this one function alone, and every other access stays checked.
 */
#if defined(__clang__)
#define DNSSD_IPC_READS_ALIGNED_BLOCKS_ \
    __attribute__((no_sanitize("address", "hwaddress", "memory", "thread")))
#else
#define DNSSD_IPC_READS_ALIGNED_BLOCKS_ __attribute__((no_sanitize_address, no_sanitize_thread))
#endif

/* The zero bytes of the aligned block at |block|, one bit each. */
DNSSD_IPC_READS_ALIGNED_BLOCKS_ static inline unsigned dnssd_ipc_block_zeros_(uintptr_t block) {
    /* From the address: the block may start before the string's own object. */
    const void *const at = DNSSD_IPC_POINTER_(block); /* NOLINT(performance-no-int-to-ptr) */
    const __m128i bytes = _mm_load_si128(DNSSD_IPC_CAST_(const __m128i *, at));
    return DNSSD_IPC_CAST_(unsigned, _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}

/*
 * Copies |size| bytes, 1 to 32, from |in| to |out| in at most two moves of
 * one width that overlap in the middle: nothing outside in[0, size) is read
 * and nothing outside out[0, size) written. Both moves load before either
 * stores.
 */
#define DNSSD_IPC_COPY_PAIR_(type, out, in, size)                    \
    do {                                                             \
        type head_;                                                  \
        type tail_;                                                  \
        memcpy(&head_, (in), sizeof head_);                          \
        memcpy(&tail_, (in) + (size) - sizeof tail_, sizeof tail_);  \
        memcpy((out), &head_, sizeof head_);                         \
        memcpy((out) + (size) - sizeof tail_, &tail_, sizeof tail_); \
    } while (0)

static inline void dnssd_ipc_copy_short_(char *out, const char *in, size_t size) {
    if (size >= 16) {
        DNSSD_IPC_COPY_PAIR_(__m128i, out, in, size);
    } else if (size >= 8) {
        DNSSD_IPC_COPY_PAIR_(uint64_t, out, in, size);
    } else if (size >= 4) {
        DNSSD_IPC_COPY_PAIR_(uint32_t, out, in, size);
    } else if (size >= 2) {
        DNSSD_IPC_COPY_PAIR_(uint16_t, out, in, size);
    } else {
        out[0] = in[0];
    }
}

/*
 * put_string for a string that ends within the aligned block that holds its
 * first byte or the next one, which most strings do: both blocks are
 * scanned whole, and the string is copied from registers. Returns the
 * cursor past the zero byte, or null when the string goes on, in which case
 * its first 17 to 32 bytes, all known and none zero, are copied and it is
 * for the caller to copy the rest from in + (out' - out) on. The second block
 * is read only when the string reaches it.
 */
static inline char *dnssd_ipc_put_short_string_(char *out, const char *in) {
    const uintptr_t at = DNSSD_IPC_ADDRESS_(in);
    const uintptr_t block = at & ~DNSSD_IPC_CAST_(uintptr_t, 15);
    const unsigned skip = DNSSD_IPC_CAST_(unsigned, at & 15U);
    size_t size;
    unsigned zeros = dnssd_ipc_block_zeros_(block) >> skip;
    if (zeros != 0) {
        size = dnssd_ipc_lowest_bit_(zeros) + 1U;
        dnssd_ipc_copy_short_(out, in, size);
        return out + size;
    }
    zeros = dnssd_ipc_block_zeros_(block + 16U);
    size = 32U - skip;
    if (zeros != 0) {
        size = 16U - skip + dnssd_ipc_lowest_bit_(zeros) + 1U;
    }
    dnssd_ipc_copy_short_(out, in, size);
    return zeros != 0 ? out + size : DNSSD_IPC_NULL_;
}
#endif

/*
 * Converts the 4-byte word at |at| between host and network order. The empty
 * asm keeps each word in a register of its own: a compiler that merged the
 * first four into one 16-byte load could not take them from the 4-byte
 * stores that filled the header just before, and would wait for the stores
 * to reach the cache.
 */
static inline void dnssd_ipc_convert_word_(unsigned char *at) {
    uint32_t word;
    memcpy(&word, at, sizeof word);
#if defined(__GNUC__)
    __asm__("" : "+r"(word));
#endif
    word = DNSSD_IPC_WIRE32_(word);
    memcpy(at, &word, sizeof word);
}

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
            /* A long string: the C library copies what is left. */
            const size_t copied = 32U - (DNSSD_IPC_ADDRESS_(in) & 15U);
            *ptr = DNSSD_IPC_STPCPY_(out + copied, in + copied) + 1;
            return 0;
        }
        *ptr = after;
        return 0;
    }
#else
    *ptr = DNSSD_IPC_STPCPY_(out, in) + 1;
    return 0;
#endif
}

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
