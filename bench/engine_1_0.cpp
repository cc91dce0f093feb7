// SPDX-License-Identifier: MIT
// The string reader of release 1.0, kept beside today's so that both run in
// one binary under one code placement: get_string/release_1_0 in the
// benchmarks. Its own copy, in a namespace of its own, compiled as 1.0 was.
#include "engine_1_0.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Bytes left before |end|; 0 for a null cursor as for one at or beyond the
// end bound, with the same single comparison as take().
inline std::uintptr_t remaining(const char *position, const char *end) {
    const auto here = reinterpret_cast<std::uintptr_t>(position);
    const auto limit = reinterpret_cast<std::uintptr_t>(end);
    return here - 1 < limit ? limit - here : 0;
}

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

// Strings are scanned a block at a time: 16 bytes with SSE2, otherwise the
// 8 bytes of a machine word. zero_bytes() flags the zero bytes of the block
// at |in|; first_zero() gives the memory-order index of the first flagged
// byte of a non-zero result. Reading a whole block within the window is
// fine: the window never reaches the end bound.
#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;

inline unsigned zero_bytes(const char *in) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
}

inline std::size_t first_zero(unsigned flags) {
    return static_cast<unsigned>(__builtin_ctz(flags));
}

// Copies the four blocks at |in| to |out| unless one of them has a zero byte
// (their bytewise minimum has one exactly when one of them has), and says
// whether it did.
inline bool copy_group(char *out, const char *in) {
    const auto *from = reinterpret_cast<const __m128i *>(in);
    const __m128i a = _mm_loadu_si128(from);
    const __m128i b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2);
    const __m128i d = _mm_loadu_si128(from + 3);
    const __m128i low = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(low, _mm_setzero_si128())) != 0) {
        return false;
    }
    auto *to = reinterpret_cast<__m128i *>(out);
    _mm_storeu_si128(to, a);
    _mm_storeu_si128(to + 1, b);
    _mm_storeu_si128(to + 2, c);
    _mm_storeu_si128(to + 3, d);
    return true;
}
#else
constexpr std::size_t kBlock = 8;

inline uint64_t zero_bytes(const char *in) {
    return word_zeros<uint64_t>(in);
}

inline std::size_t first_zero(uint64_t flags) {
    return first_flag(flags);
}

inline bool copy_group(char *out, const char *in) {
    if ((zero_bytes(in) | zero_bytes(in + kBlock) | zero_bytes(in + 2 * kBlock) |
         zero_bytes(in + 3 * kBlock)) != 0) {
        return false;
    }
    std::memcpy(out, in, 4 * kBlock);
    return true;
}
#endif

// Long strings are scanned four blocks at a time, with one test per group.
constexpr std::size_t kGroup = 4 * kBlock;

// Copies 1 to 16 bytes with at most two overlapping moves: only |in|[0, n)
// is read and only |out|[0, n) written.
template <std::size_t kWidth>
inline void copy_pair(char *out, const char *in, std::size_t n) {
    char head[kWidth];
    char tail[kWidth];
    std::memcpy(head, in, kWidth);
    std::memcpy(tail, in + n - kWidth, kWidth);
    std::memcpy(out, head, kWidth);
    std::memcpy(out + n - kWidth, tail, kWidth);
}

inline void copy_short(char *out, const char *in, std::size_t n) {
    if (n >= 8) {
        copy_pair<8>(out, in, n);
    } else if (n >= 4) {
        copy_pair<4>(out, in, n);
    } else if (n >= 2) {
        copy_pair<2>(out, in, n);
    } else {
        out[0] = in[0];
    }
}

// Copies the block that ends |size| bytes into |in| to the same place in
// |out|. Once a whole block has been copied this finishes any string: the
// block overlaps bytes already copied and stores their own values again, and
// nothing from |size| on is read or written.
inline void copy_last_block(char *out, const char *in, std::size_t size) {
    std::memcpy(out + size - kBlock, in + size - kBlock, kBlock);
}

// The size with its terminator of the string at |in| whose |window| is
// shorter than a block, or 0 when the window holds no zero byte. Two words
// cover a window of one to two words, the second ending at the window's end.
template <typename Word>
inline std::size_t terminated_size(const char *in, std::size_t window) {
    if (const Word head = word_zeros<Word>(in); head != 0) {
        return first_flag(head) + 1;
    }
    const std::size_t last = window - sizeof(Word);
    const Word tail = word_zeros<Word>(in + last);
    return tail != 0 ? last + first_flag(tail) + 1 : 0;
}

inline std::size_t short_string_size(const char *in, std::size_t window) {
    if (window >= 8) {
        return terminated_size<uint64_t>(in, window);
    }
    if (window >= 4) {
        return terminated_size<uint32_t>(in, window);
    }
    for (std::size_t index = 0; index < window; ++index) {
        if (in[index] == '\0') {
            return index + 1;
        }
    }
    return 0;
}

// The rest of get_string once the block scan has copied every whole block
// of the |window| and found no zero byte in them, or when the window is
// shorter than a block: the tail, then the failure. Kept out of line so that
// the block scan saves no registers and calls nothing.
[[gnu::noinline]] int finish_string(const char **ptr, const char *position, char *buffer, uint32_t buflen,
                                    std::size_t window) {
    if (window >= kBlock) {
        // The window's last whole block overlaps bytes already known not to
        // be zero, so its first flag, if any, is the terminator.
        const std::size_t last = window - kBlock;
        const auto zeros = zero_bytes(position + last);
        const std::size_t copied = zeros != 0 ? last + first_zero(zeros) + 1 : window;
        copy_last_block(buffer, position, copied);
        if (zeros != 0) {
            *ptr = position + copied;
            return 0;
        }
    } else if (const std::size_t size = short_string_size(position, window); size != 0) {
        copy_short(buffer, position, size);
        *ptr = position + size;
        return 0;
    } else if (window != 0) {
        copy_short(buffer, position, window);
    }
    // No terminator in reach, and the whole window is copied: terminate what
    // fits, over the last byte when the destination is full, and store
    // nothing at all without room for the zero byte.
    if (buflen != 0) {
        buffer[window == buflen ? window - 1 : window] = '\0';
    }
    *ptr = nullptr;
    return -1;
}

// get_string past its first two blocks, both copied and free of zero bytes:
// a group at a time is skipped while none of its bytes is zero, then the
// block that holds the terminator is found. Out of line like finish_string,
// so that a string that ends in its first two blocks saves no register.
[[gnu::noinline]] int scan_string(const char **ptr, const char *position, char *buffer, uint32_t buflen,
                                  std::size_t window) {
    std::size_t done = 2 * kBlock;
    while (window - done >= kGroup && copy_group(buffer + done, position + done)) {
        done += kGroup;
    }
    for (; window - done >= kBlock; done += kBlock) {
        if (const auto zeros = zero_bytes(position + done); zeros != 0) {
            const std::size_t size = done + first_zero(zeros) + 1;
            copy_last_block(buffer, position, size);
            *ptr = position + size;
            return 0;
        }
        std::memcpy(buffer + done, position + done, kBlock);
    }
    return finish_string(ptr, position, buffer, buflen, window);
}

}  // namespace

int release_1_0::get_string(const char **ptr, const char *end, char *buffer, uint32_t buflen) {
    // The cursor stays in a local and is stored last: |buffer| may alias the
    // caller's cursor variable, and a failed read must leave it null. Look
    // no further than the destination can hold or the end bound allows; a
    // null cursor has nothing to copy.
    const char *position = *ptr;
    const std::uintptr_t available = remaining(position, end);
    const std::size_t window = available < buflen ? static_cast<std::size_t>(available) : buflen;
    if (window < kBlock) {
        return finish_string(ptr, position, buffer, buflen, window);
    }
    // Most strings on the wire end within their first block: a few bytes of
    // type or domain name, copied in at most two overlapping moves.
    const auto first = zero_bytes(position);
    if (first != 0) {
        const std::size_t size = first_zero(first) + 1;
        copy_short(buffer, position, size);
        *ptr = position + size;
        return 0;
    }
    std::memcpy(buffer, position, kBlock);
    if (window < 2 * kBlock) {
        return finish_string(ptr, position, buffer, buflen, window);
    }
    // Then the second block, where most service names end.
    const auto second = zero_bytes(position + kBlock);
    if (second != 0) {
        const std::size_t size = kBlock + first_zero(second) + 1;
        copy_last_block(buffer, position, size);
        *ptr = position + size;
        return 0;
    }
    std::memcpy(buffer + kBlock, position + kBlock, kBlock);
    return scan_string(ptr, position, buffer, buflen, window);
}
