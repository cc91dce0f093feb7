// SPDX-License-Identifier: MIT
// The comparators every benchmark runs beside the module: a hand-inlined
// baseline (plain pointers, memcpy with byte swaps, memchr with memcpy,
// stpcpy), the
// literal byte-at-a-time string copy, and ldns's ldns_buffer made a bounded
// reader by explicit ldns_buffer_available checks. Each reader keeps the
// module's contract: nothing at or past the end bound is read, and a string
// copy stores nothing past the bytes it copies and one zero byte.
#ifndef DNSSD_IPC_BENCH_PEERS_H
#define DNSSD_IPC_BENCH_PEERS_H

#include <ldns/ldns.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace baseline {

inline std::size_t remaining(const char *position, const char *end) {
    const auto here = reinterpret_cast<std::uintptr_t>(position);
    const auto limit = reinterpret_cast<std::uintptr_t>(end);
    return here < limit ? limit - here : 0;
}

inline uint32_t load_be32(const char *in) {
    uint32_t word;
    std::memcpy(&word, in, sizeof word);
    return __builtin_bswap32(word);
}

inline uint16_t load_be16(const char *in) {
    uint16_t half;
    std::memcpy(&half, in, sizeof half);
    return __builtin_bswap16(half);
}

inline void store_be32(char *out, uint32_t value) {
    value = __builtin_bswap32(value);
    std::memcpy(out, &value, sizeof value);
}

inline void store_be16(char *out, uint16_t value) {
    value = __builtin_bswap16(value);
    std::memcpy(out, &value, sizeof value);
}

// Readers return false on a short input and then leave |p| where it was.
inline bool read_u32(const char *&p, const char *end, uint32_t &value) {
    if (remaining(p, end) < 4) {
        return false;
    }
    value = load_be32(p);
    p += 4;
    return true;
}

inline bool read_u16(const char *&p, const char *end, uint16_t &value) {
    if (remaining(p, end) < 2) {
        return false;
    }
    value = load_be16(p);
    p += 2;
    return true;
}

inline bool read_string(const char *&p, const char *end, char *buffer, std::size_t buflen) {
    const std::size_t available = remaining(p, end);
    const std::size_t window = available < buflen ? available : buflen;
    const void *terminator = window == 0 ? nullptr : std::memchr(p, '\0', window);
    if (terminator == nullptr) {
        return false;
    }
    const auto size = static_cast<std::size_t>(static_cast<const char *>(terminator) - p) + 1;
    std::memcpy(buffer, p, size);
    p += size;
    return true;
}

inline const char *read_block(const char *&p, const char *end, std::size_t length) {
    if (reinterpret_cast<std::uintptr_t>(p) > reinterpret_cast<std::uintptr_t>(end) ||
        remaining(p, end) < length) {
        return nullptr;
    }
    const char *block = p;
    p += length;
    return block;
}

// One pass over the string, as a careful writer copies it: the C library's
// stpcpy returns where the zero byte went.
inline void write_string(const char *str, char *&p) {
    p = stpcpy(p, str) + 1;
}

// The five words of a message header, between host and network order in place.
inline void swap_word(char *at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        word = __builtin_bswap32(word);
    }
    std::memcpy(at, &word, sizeof word);
}

inline void convert_header(void *header) {
    auto *bytes = static_cast<char *>(header);
    swap_word(bytes);
    swap_word(bytes + 4);
    swap_word(bytes + 8);
    swap_word(bytes + 12);
    swap_word(bytes + 24);
}

}  // namespace baseline

// The string copy done literally one byte at a time, in two forms: with the
// cursor kept in a local, and advancing the caller's cursor after each byte,
// which forces a store and a reload per byte because |buffer| may alias it.
// A loop this tight runs at a speed set by where its code happens to fall
// (from 170 to 270 ns for 255 bytes with nothing else changed), so each is a
// function of its own, on a cache line of its own, called like the module.
namespace byte_loop {

[[gnu::noinline, gnu::aligned(64)]] inline int get_string_local(const char **ptr, const char *end,
                                                                char *buffer, uint32_t buflen) {
    const char *p = *ptr;
    if (p == nullptr || buflen == 0) {
        if (buflen != 0) {
            buffer[0] = '\0';
        }
        *ptr = nullptr;
        return -1;
    }
    uint32_t copied = 0;
    while (copied < buflen && reinterpret_cast<std::uintptr_t>(p) < reinterpret_cast<std::uintptr_t>(end)) {
        const char byte = *p++;
        buffer[copied++] = byte;
        if (byte == '\0') {
            *ptr = p;
            return 0;
        }
    }
    buffer[copied == buflen ? copied - 1 : copied] = '\0';
    *ptr = nullptr;
    return -1;
}

[[gnu::noinline, gnu::aligned(64)]] inline int get_string_through_cursor(const char **ptr, const char *end,
                                                                         char *buffer, uint32_t buflen) {
    if (*ptr == nullptr || buflen == 0) {
        if (buflen != 0) {
            buffer[0] = '\0';
        }
        *ptr = nullptr;
        return -1;
    }
    uint32_t copied = 0;
    while (copied < buflen &&
           reinterpret_cast<std::uintptr_t>(*ptr) < reinterpret_cast<std::uintptr_t>(end)) {
        const char byte = **ptr;
        ++*ptr;
        buffer[copied++] = byte;
        if (byte == '\0') {
            return 0;
        }
    }
    buffer[copied == buflen ? copied - 1 : copied] = '\0';
    *ptr = nullptr;
    return -1;
}

}  // namespace byte_loop

namespace ldns_peer {

// A fixed ldns_buffer over bytes the caller owns: no allocation, no copy.
inline ldns_buffer over(const void *data, std::size_t size) {
    ldns_buffer buffer{};
    buffer._limit = size;
    buffer._capacity = size;
    buffer._data = static_cast<uint8_t *>(const_cast<void *>(data));
    buffer._fixed = 1;
    buffer._status = LDNS_STATUS_OK;
    return buffer;
}

inline bool read_u32(ldns_buffer *buffer, uint32_t &value) {
    if (ldns_buffer_available(buffer, 4) == 0) {
        return false;
    }
    value = ldns_buffer_read_u32(buffer);
    return true;
}

inline bool read_u16(ldns_buffer *buffer, uint16_t &value) {
    if (ldns_buffer_available(buffer, 2) == 0) {
        return false;
    }
    value = ldns_buffer_read_u16(buffer);
    return true;
}

// ldns has no string reader: find the terminator within what remains and
// what fits, then read through the buffer.
inline bool read_string(ldns_buffer *buffer, char *destination, std::size_t buflen) {
    const std::size_t available = ldns_buffer_remaining(buffer);
    const std::size_t window = available < buflen ? available : buflen;
    const void *terminator = window == 0 ? nullptr : std::memchr(ldns_buffer_current(buffer), '\0', window);
    if (terminator == nullptr) {
        return false;
    }
    const auto size =
        static_cast<std::size_t>(static_cast<const uint8_t *>(terminator) - ldns_buffer_current(buffer)) + 1;
    ldns_buffer_read(buffer, destination, size);
    return true;
}

inline const uint8_t *read_block(ldns_buffer *buffer, std::size_t length) {
    if (ldns_buffer_available(buffer, length) == 0) {
        return nullptr;
    }
    const uint8_t *block = ldns_buffer_current(buffer);
    ldns_buffer_skip(buffer, static_cast<ssize_t>(length));
    return block;
}

inline void write_string(ldns_buffer *buffer, const char *str) {
    ldns_buffer_write(buffer, str, std::strlen(str) + 1);
}

}  // namespace ldns_peer

#endif
