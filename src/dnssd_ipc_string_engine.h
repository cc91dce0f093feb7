// SPDX-License-Identifier: MIT
// Internal, not installed: the scanning and copying under get_string, behind
// one function.
//
//   std::size_t string_engine::copy_string(char *out, const char *in, std::size_t window,
//                                          std::size_t done = 0);
//
// When a zero byte lies among the first |window| bytes at |in|, copies the
// bytes up to and including the first one to |out| and returns their count;
// otherwise copies all |window| bytes and returns 0. Reads nothing at or past
// in + window, and writes nothing past the bytes it copies. |done| says how
// many bytes from the start are already copied and known not to be zero:
// 0, or two native blocks, as get_string's inline part leaves them. The
// bounds, the cursor and what a failure leaves in the destination are
// get_string's.
//
// The scan runs a block at a time. A block kind says how wide a block is,
// flags its zero bytes and copies four blocks at once; there are three, side
// by side: Avx2Blocks (32 bytes) on x86-64 where the build or the CPU has
// AVX2, Sse2Blocks (16 bytes) where the target has SSE2, WordBlocks (the 8
// bytes of a machine word) everywhere. copy_string() uses the widest one the
// target has for the first blocks and, for long strings, the widest one the
// CPU has (asked of the C runtime's own CPU model, so nothing here keeps any
// state); copy_with<Blocks>() runs one kind alone, for the tests, and
// copy_with_avx2() the AVX2 one, on a CPU that has it.
#ifndef DNSSD_IPC_STRING_ENGINE_H
#define DNSSD_IPC_STRING_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dnssd_ipc_machinery.h"

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
#endif

// AVX2 at compile time, or chosen at run time for long strings on x86-64
// ELF hosts, where the compiler's CPU model comes with the C runtime.
#if defined(__AVX2__) && defined(__GNUC__)
#define DNSSD_IPC_AVX2_BLOCKS_ 1
#define DNSSD_IPC_AVX2_TARGET_
#elif defined(__x86_64__) && defined(__SSE2__) && defined(__GNUC__) && defined(__ELF__)
#define DNSSD_IPC_AVX2_BLOCKS_ 1
#define DNSSD_IPC_AVX2_AT_RUN_TIME_ 1
#define DNSSD_IPC_AVX2_TARGET_ [[gnu::target("avx2")]]
#endif
#if defined(DNSSD_IPC_AVX2_BLOCKS_)
#include <immintrin.h>
#endif

// Everything from the window's first block on is compiled into its caller,
// so that get_string's out-of-line part is one function that calls nothing
// and saves few registers (clang's flatten inlines only one level).
#define DNSSD_IPC_ENGINE_INLINE_ [[gnu::always_inline]] inline

namespace string_engine {

// Zero bytes found a machine word at a time. zero_flags() sets the top bit
// of each zero byte of |word| and no other bit: unlike the shorter
// (w - 0x01..) & ~w & 0x80.., no borrow marks a byte next to a real zero, so
// the first flag is right on either byte order. first_flag() gives the
// memory-order index of the first flagged byte of a non-zero result.
template <typename Word>
inline Word zero_flags(Word word) {
    constexpr auto low7 = static_cast<Word>(0x7F7F7F7F7F7F7F7FU);
    return static_cast<Word>(~(((word & low7) + low7) | word | low7));
}

template <typename Word>
inline std::size_t first_flag(Word flags) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // Counted in 64 bits: a narrower word's flags sit below the extra zeros.
    return (static_cast<std::size_t>(__builtin_clzll(flags)) - 8 * (sizeof(uint64_t) - sizeof flags)) / 8;
#else
    unsigned char bytes[sizeof flags];
    std::memcpy(bytes, &flags, sizeof flags);
    std::size_t index = 0;
    while (bytes[index] == 0) {
        ++index;
    }
    return index;
#endif
}

// The zero flags of the word of type |Word| at |in|, at any alignment.
template <typename Word>
inline Word word_zeros(const char *in) {
    Word word;
    std::memcpy(&word, in, sizeof word);
    return zero_flags(word);
}

// A block kind: kSize bytes; zeros() flags the zero bytes of the block at
// |in| (0 when it has none); copy_if_clear() does the same and copies the
// block to |out| when it has none, with one load; first() gives the
// memory-order index of the first flagged byte of a non-zero result;
// copy() copies one block with one load and one store; copy_group() copies
// the group of
// four blocks at |in| to |out| and returns kGroup when none of its bytes is
// zero, and otherwise copies nothing and returns the index of its first zero
// byte. Every access is a whole block within the caller's window.
struct WordBlocks {
    static constexpr std::size_t kSize = 8;
    using Flags = uint64_t;

    static Flags zeros(const char *in) { return word_zeros<uint64_t>(in); }
    static Flags copy_if_clear(char *out, const char *in) {
        uint64_t word;
        std::memcpy(&word, in, sizeof word);
        const Flags found = zero_flags(word);
        if (found == 0) {
            std::memcpy(out, &word, sizeof word);
        }
        return found;
    }
    static std::size_t first(Flags flags) { return first_flag(flags); }
    static void copy(char *out, const char *in) { std::memcpy(out, in, kSize); }
    static constexpr std::size_t kGroup = 4 * kSize;
    static std::size_t copy_group(char *out, const char *in) {
        const Flags a = zeros(in);
        const Flags b = zeros(in + kSize);
        const Flags c = zeros(in + 2 * kSize);
        const Flags d = zeros(in + 3 * kSize);
        if ((a | b | c | d) == 0) {
            std::memcpy(out, in, kGroup);
            return kGroup;
        }
        if (a != 0) {
            return first(a);
        }
        if (b != 0) {
            return kSize + first(b);
        }
        return c != 0 ? 2 * kSize + first(c) : 3 * kSize + first(d);
    }
};

#if defined(__SSE2__) && defined(__GNUC__)
// Vectors are loaded and stored through memcpy, at any alignment.
struct Sse2Blocks {
    static constexpr std::size_t kSize = 16;
    using Flags = unsigned;

    static __m128i load(const char *in) {
        __m128i block;
        std::memcpy(&block, in, sizeof block);
        return block;
    }
    static Flags copy_if_clear(char *out, const char *in) {
        const __m128i block = load(in);
        const Flags found = flags(block);
        if (found == 0) {
            std::memcpy(out, &block, sizeof block);
        }
        return found;
    }
    static Flags flags(__m128i block) { return dnssd_ipc_zero_flags_(block); }
    static Flags zeros(const char *in) { return flags(load(in)); }
    static std::size_t first(Flags flags) { return dnssd_ipc_lowest_bit_(flags); }
    static void copy(char *out, const char *in) { std::memcpy(out, in, kSize); }
    // The bytewise minimum of the four blocks has a zero byte exactly when
    // one of them has; only then are the four tested one by one, their flags
    // joined into one word.
    static constexpr std::size_t kGroup = 4 * kSize;
    static std::size_t copy_group(char *out, const char *in) {
        const __m128i a = load(in);
        const __m128i b = load(in + kSize);
        const __m128i c = load(in + 2 * kSize);
        const __m128i d = load(in + 3 * kSize);
        if (DNSSD_IPC_UNLIKELY_(flags(_mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d))) != 0)) {
            const uint64_t all =
                flags(a) | uint64_t{flags(b)} << 16U | uint64_t{flags(c)} << 32U | uint64_t{flags(d)} << 48U;
            return dnssd_ipc_lowest_bit64_(all);
        }
        std::memcpy(out, &a, kSize);
        std::memcpy(out + kSize, &b, kSize);
        std::memcpy(out + 2 * kSize, &c, kSize);
        std::memcpy(out + 3 * kSize, &d, kSize);
        return kGroup;
    }
};
#if defined(DNSSD_IPC_AVX2_BLOCKS_)
// The same with 32-byte vectors. Without -mavx2 each function is compiled
// for AVX2 alone and runs only where the CPU has it.
struct Avx2Blocks {
    static constexpr std::size_t kSize = 32;
    using Flags = unsigned;

    DNSSD_IPC_AVX2_TARGET_ static __m256i load(const char *in) {
        __m256i block;
        std::memcpy(&block, in, sizeof block);
        return block;
    }
    DNSSD_IPC_AVX2_TARGET_ static Flags flags(__m256i block) {
        return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, _mm256_setzero_si256())));
    }
    DNSSD_IPC_AVX2_TARGET_ static Flags zeros(const char *in) { return flags(load(in)); }
    DNSSD_IPC_AVX2_TARGET_ static Flags copy_if_clear(char *out, const char *in) {
        const __m256i block = load(in);
        const Flags found = flags(block);
        if (found == 0) {
            std::memcpy(out, &block, sizeof block);
        }
        return found;
    }
    static std::size_t first(Flags flags) { return dnssd_ipc_lowest_bit_(flags); }
    // Through a vector: g++ copies 32 bytes of memory as two 16-byte moves.
    DNSSD_IPC_AVX2_TARGET_ static void copy(char *out, const char *in) {
        const __m256i block = load(in);
        std::memcpy(out, &block, sizeof block);
    }
    static constexpr std::size_t kGroup = 4 * kSize;
    DNSSD_IPC_AVX2_TARGET_ static std::size_t copy_group(char *out, const char *in) {
        const __m256i a = load(in);
        const __m256i b = load(in + kSize);
        const __m256i c = load(in + 2 * kSize);
        const __m256i d = load(in + 3 * kSize);
        if (DNSSD_IPC_UNLIKELY_(flags(_mm256_min_epu8(_mm256_min_epu8(a, b), _mm256_min_epu8(c, d))) != 0)) {
            const uint64_t ab = flags(a) | uint64_t{flags(b)} << 32U;
            if (ab != 0) {
                return dnssd_ipc_lowest_bit64_(ab);
            }
            return 2 * kSize + dnssd_ipc_lowest_bit64_(flags(c) | uint64_t{flags(d)} << 32U);
        }
        std::memcpy(out, &a, kSize);
        std::memcpy(out + kSize, &b, kSize);
        std::memcpy(out + 2 * kSize, &c, kSize);
        std::memcpy(out + 3 * kSize, &d, kSize);
        return kGroup;
    }
};
#endif

using NativeBlocks = Sse2Blocks;
#else
using NativeBlocks = WordBlocks;
#endif

// The size with its terminator of the string at |in| in a |window| of one to
// two words, or 0 when the window holds no zero byte; the second word ends at
// the window's end.
template <typename Word>
DNSSD_IPC_ENGINE_INLINE_ std::size_t size_in_two_words(const char *in, std::size_t window) {
    if (const Word head = word_zeros<Word>(in); head != 0) {
        return first_flag(head) + 1;
    }
    const std::size_t last = window - sizeof(Word);
    const Word tail = word_zeros<Word>(in + last);
    return tail != 0 ? last + first_flag(tail) + 1 : 0;
}

// copy_string() for a window shorter than 16 bytes.
DNSSD_IPC_ENGINE_INLINE_ std::size_t copy_from_short_window(char *out, const char *in, std::size_t window) {
    std::size_t size = 0;
    if (window >= 8) {
        size = size_in_two_words<uint64_t>(in, window);
    } else if (window >= 4) {
        size = size_in_two_words<uint32_t>(in, window);
    } else {
        for (std::size_t index = 0; index < window && size == 0; ++index) {
            size = in[index] == '\0' ? index + 1 : 0;
        }
    }
    const std::size_t copied = size != 0 ? size : window;
    if (copied != 0) {
        dnssd_ipc_copy_short_(out, in, copied);
    }
    return size;
}

// Finishes a window of at least one block whose whole blocks up to the last
// partial one are copied and free of zero bytes: the window's last whole
// block overlaps bytes already known not to be zero, so its first flag, if
// any, is the terminator, and copying it stores those bytes' own values again.
template <typename Blocks>
DNSSD_IPC_ENGINE_INLINE_ std::size_t copy_last_block(char *out, const char *in, std::size_t window) {
    const std::size_t last = window - Blocks::kSize;
    const auto zeros = Blocks::zeros(in + last);
    const std::size_t size = zeros != 0 ? last + Blocks::first(zeros) + 1 : 0;
    const std::size_t copied = size != 0 ? size : window;
    Blocks::copy(out + copied - Blocks::kSize, in + copied - Blocks::kSize);
    return size;
}

// copy_string() past its first |done| bytes, at least one block, all copied
// and free of zero bytes: a group of four blocks at a time, then a block at a
// time, then the window's last block.
template <typename Blocks>
DNSSD_IPC_ENGINE_INLINE_ std::size_t copy_long(char *out, const char *in, std::size_t window,
                                               std::size_t done) {
    constexpr std::size_t kBlock = Blocks::kSize;
    for (; window - done >= Blocks::kGroup; done += Blocks::kGroup) {
        const std::size_t zero = Blocks::copy_group(out + done, in + done);
        if (zero != Blocks::kGroup) {
            // The group's whole blocks before the terminator's, then the
            // block that ends with it, over bytes already copied.
            const std::size_t size = done + zero + 1;
            for (std::size_t block = done; block + kBlock < size; block += kBlock) {
                Blocks::copy(out + block, in + block);
            }
            Blocks::copy(out + size - kBlock, in + size - kBlock);
            return size;
        }
    }
    for (; window - done >= kBlock; done += kBlock) {
        if (const auto zeros = Blocks::copy_if_clear(out + done, in + done); zeros != 0) {
            const std::size_t size = done + Blocks::first(zeros) + 1;
            Blocks::copy(out + size - kBlock, in + size - kBlock);
            return size;
        }
    }
    return done == window ? 0 : copy_last_block<Blocks>(out, in, window);
}

// The long part of the native scan: AVX2 when the build targets it (the
// 32-byte kind needs one of its blocks copied before it), the native kind
// otherwise. Where AVX2 is a matter of the CPU, copy_string_avx2() is the
// same with AVX2 for the long part, for a caller that asked
// avx2_pays() and __builtin_cpu_supports("avx2").
struct NativeLong {
    DNSSD_IPC_ENGINE_INLINE_ static std::size_t copy(char *out, const char *in, std::size_t window,
                                                     std::size_t done) {
#if defined(DNSSD_IPC_AVX2_BLOCKS_) && !defined(DNSSD_IPC_AVX2_AT_RUN_TIME_)
        if (done >= Avx2Blocks::kSize) {
            return copy_long<Avx2Blocks>(out, in, window, done);
        }
#endif
        return copy_long<NativeBlocks>(out, in, window, done);
    }
};

#if defined(DNSSD_IPC_AVX2_AT_RUN_TIME_)
// Whether the long part should run in 32-byte blocks: one of them is copied
// and a whole group of them lies ahead (a shorter string gains nothing).
inline bool avx2_pays(std::size_t window, std::size_t done) {
    return done >= Avx2Blocks::kSize && window - done >= Avx2Blocks::kGroup;
}

struct Avx2Long {
    // Not forced inline: clang would refuse it in copy_blocks() before that
    // is inlined into an AVX2 function.
    DNSSD_IPC_AVX2_TARGET_ static std::size_t copy(char *out, const char *in, std::size_t window,
                                                   std::size_t done) {
        return copy_long<Avx2Blocks>(out, in, window, done);
    }
};
#endif

// One kind for the long part as for the first blocks.
template <typename Blocks>
struct LongWith {
    DNSSD_IPC_ENGINE_INLINE_ static std::size_t copy(char *out, const char *in, std::size_t window,
                                                     std::size_t done) {
        return copy_long<Blocks>(out, in, window, done);
    }
};

// copy_string() with |Blocks| for the first block and |Long| after it.
template <typename Blocks, typename Long = LongWith<Blocks>>
DNSSD_IPC_ENGINE_INLINE_ std::size_t copy_blocks(char *out, const char *in, std::size_t window,
                                                 std::size_t done) {
    constexpr std::size_t kBlock = Blocks::kSize;
    if (done == 0) {
        if (window < kBlock) {
#if defined(__SSE2__) && defined(__GNUC__)
            if constexpr (kBlock > Sse2Blocks::kSize) {
                return copy_blocks<Sse2Blocks>(out, in, window, 0);
            }
#endif
            return copy_from_short_window(out, in, window);
        }
        if (const auto first = Blocks::copy_if_clear(out, in); first != 0) {
            const std::size_t size = Blocks::first(first) + 1;
            dnssd_ipc_copy_short_(out, in, size);
            return size;
        }
        done = kBlock;
    }
    return Long::copy(out, in, window, done);
}

DNSSD_IPC_ENGINE_INLINE_ std::size_t copy_string(char *out, const char *in, std::size_t window,
                                                 std::size_t done = 0) {
    return copy_blocks<NativeBlocks, NativeLong>(out, in, window, done);
}

#if defined(DNSSD_IPC_AVX2_AT_RUN_TIME_)
DNSSD_IPC_AVX2_TARGET_ inline std::size_t copy_string_avx2(char *out, const char *in, std::size_t window,
                                                           std::size_t done) {
    return copy_blocks<NativeBlocks, Avx2Long>(out, in, window, done);
}
#endif

template <typename Blocks>
inline std::size_t copy_with(char *out, const char *in, std::size_t window) {
    return copy_blocks<Blocks>(out, in, window, 0);
}

#if defined(DNSSD_IPC_AVX2_BLOCKS_)
DNSSD_IPC_AVX2_TARGET_ inline std::size_t copy_with_avx2(char *out, const char *in, std::size_t window) {
    return copy_with<Avx2Blocks>(out, in, window);
}
#endif

}  // namespace string_engine

#endif
