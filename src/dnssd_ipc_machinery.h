/* SPDX-License-Identifier: MIT */
/*
 * Internal: the one place that knows the compiler and the CPU. Spellings that
 * differ between C and C++, branch hints and the mark of a rare path, the
 * out-of-line attribute and the register barrier, the lowest-bit helpers
 * (with the asm that keeps clang off bsf), the short copier of 1 to 32
 * bytes, and the aligned-block scan under put_string's short path with its
 * sanitizer exemption. dnssd_ipc_codecs.h and the string engine include
 * it; it is installed only because the inline mode compiles the codecs into
 * the caller. Written in the common subset of C99 and C++11.
 */
#ifndef DNSSD_IPC_MACHINERY_H
#define DNSSD_IPC_MACHINERY_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/*
 * Spellings that differ between the two languages, so that code compiled
 * into a C++ caller passes -Wold-style-cast, -Wzero-as-null-pointer-constant
 * and -Wuseless-cast.
 */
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
 * Placed in a rare branch, an empty asm keeps the branch a branch: clang
 * would otherwise, hint or not, if-convert a short failure path into cmovs
 * on the success path (get_rdata's second bounds test, get_string's window),
 * where the next read waits on them. No compiler moves an asm out of its
 * branch or runs it speculatively.
 */
#if defined(__GNUC__)
#define DNSSD_IPC_RARE_PATH_() __asm__("")
#else
#define DNSSD_IPC_RARE_PATH_() ((void)0)
#endif

/*
 * A static function kept out of its callers, for a rare path called last
 * (a file that calls none of them is not warned of it), and a register
 * barrier: the compiler no longer knows what |value| holds.
 */
#if defined(__GNUC__)
#define DNSSD_IPC_OUT_OF_LINE_ __attribute__((noinline, unused))
#define DNSSD_IPC_HIDE_(value) __asm__("" : "+r"(value))
#else
#define DNSSD_IPC_OUT_OF_LINE_
#define DNSSD_IPC_HIDE_(value) ((void)0)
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

/*
 * Copies |size| bytes, 1 to 32, from |in| to |out| in at most two moves of
 * one width that overlap in the middle: nothing outside in[0, size) is read
 * and nothing outside out[0, size) written. Both moves load before either
 * stores. The 16-byte move is a vector where the target has one (a byte
 * array of that size clang moves through the stack), two words elsewhere.
 */
#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
typedef __m128i dnssd_ipc_16_bytes_;
#else
typedef struct {
    uint64_t words[2];
} dnssd_ipc_16_bytes_;
#endif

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
        DNSSD_IPC_COPY_PAIR_(dnssd_ipc_16_bytes_, out, in, size);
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

#if defined(__SSE2__) && defined(__GNUC__)
#define DNSSD_IPC_SHORT_PUT_STRING_ 1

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

/*
 * The zero bytes of |bytes|, one bit each. The register barrier hides from
 * clang that the mask has 16 bits: knowing it, clang zero-extends the mask
 * once more before each bit scan.
 */
static inline unsigned dnssd_ipc_zero_flags_(__m128i bytes) {
    unsigned flags = DNSSD_IPC_CAST_(unsigned, _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
#if defined(__clang__)
    DNSSD_IPC_HIDE_(flags);
#endif
    return flags;
}

/* The zero bytes of the aligned block at |block|, one bit each. */
DNSSD_IPC_READS_ALIGNED_BLOCKS_ static inline unsigned dnssd_ipc_block_zeros_(uintptr_t block) {
    /* From the address: the block may start before the string's own object. */
    const void *const at = DNSSD_IPC_POINTER_(block); /* NOLINT(performance-no-int-to-ptr) */
    return dnssd_ipc_zero_flags_(_mm_load_si128(DNSSD_IPC_CAST_(const __m128i *, at)));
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
    const unsigned skip = at & 15U; /* a value below 16, in any width */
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

#endif /* DNSSD_IPC_MACHINERY_H */
