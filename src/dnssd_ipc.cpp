#include "dnssd_ipc.h"

#include <cstdint>
#include <cstring>

namespace {

// The one bounds check under every reader. Returns the cursor's position and
// moves the cursor |count| bytes on, or fails the cursor and returns null.
// The room is judged from the bytes remaining, never from a pointer formed
// past the end, so a |count| near 2^32 cannot wrap on a 32-bit host.
inline const unsigned char *take(const char **ptr, const char *end, uint32_t count) {
    const char *position = *ptr;
    if (position == nullptr) {
        return nullptr;
    }
    const auto here = reinterpret_cast<std::uintptr_t>(position);
    const auto limit = reinterpret_cast<std::uintptr_t>(end);
    if (here > limit || limit - here < count) {
        *ptr = nullptr;
        return nullptr;
    }
    *ptr = position + count;
    return reinterpret_cast<const unsigned char *>(position);
}

// Bytes left before |end|, or 0 when |position| lies beyond it.
inline std::uintptr_t remaining(const char *position, const char *end) {
    const auto here = reinterpret_cast<std::uintptr_t>(position);
    const auto limit = reinterpret_cast<std::uintptr_t>(end);
    return here < limit ? limit - here : 0;
}

inline void store_be32(unsigned char *out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

}  // namespace

extern "C" {

void put_uint32(uint32_t value, char **ptr) {
    store_be32(reinterpret_cast<unsigned char *>(*ptr), value);
    *ptr += 4;
}

uint32_t get_uint32(const char **ptr, const char *end) {
    const unsigned char *in = take(ptr, end, 4);
    if (in == nullptr) {
        return 0;
    }
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}

void put_uint16(uint16_t value, char **ptr) {
    auto *out = reinterpret_cast<unsigned char *>(*ptr);
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
    *ptr += 2;
}

uint16_t get_uint16(const char **ptr, const char *end) {
    const unsigned char *in = take(ptr, end, 2);
    if (in == nullptr) {
        return 0;
    }
    return static_cast<uint16_t>(in[0] << 8 | in[1]);
}

int put_string(const char *str, char **ptr) {
    if (str == nullptr) {
        str = "";
    }
    const std::size_t size = std::strlen(str) + 1;
    std::memcpy(*ptr, str, size);
    *ptr += size;
    return 0;
}

int get_string(const char **ptr, const char *end, char *buffer, uint32_t buflen) {
    // The cursor stays in a local and is stored last: |buffer| may alias the
    // caller's cursor variable, and a failed read must leave it null.
    const char *position = *ptr;
    if (buflen == 0) {
        *ptr = nullptr;
        return -1;
    }
    // Look no further than the destination can hold or the end bound allows;
    // a null cursor has nothing to copy.
    const std::uintptr_t available = position == nullptr ? 0 : remaining(position, end);
    const std::size_t window = available < buflen ? static_cast<std::size_t>(available) : buflen;
    const void *terminator = window == 0 ? nullptr : std::memchr(position, '\0', window);
    if (terminator != nullptr) {
        const auto size = static_cast<std::size_t>(static_cast<const char *>(terminator) - position) + 1;
        std::memcpy(buffer, position, size);
        *ptr = position + size;
        return 0;
    }
    // No terminator in reach: keep what fits, always zero-terminated.
    const std::size_t kept = window == buflen ? window - 1 : window;
    if (kept != 0) {
        std::memcpy(buffer, position, kept);
    }
    buffer[kept] = '\0';
    *ptr = nullptr;
    return -1;
}

void put_rdata(uint32_t rdlen, const void *rdata, char **ptr) {
    if (rdlen == 0) {
        return;
    }
    std::memcpy(*ptr, rdata, rdlen);
    *ptr += rdlen;
}

const char *get_rdata(const char **ptr, const char *end, uint32_t rdlen) {
    return reinterpret_cast<const char *>(take(ptr, end, rdlen));
}

void ConvertHeaderBytes(message_header *hdr) {
    // Storing a host-order word most significant byte first gives network
    // order, and on either byte order doing it twice restores the word.
    auto *bytes = reinterpret_cast<unsigned char *>(hdr);
    static constexpr std::size_t word_offsets[] = {
        offsetof(message_header, version), offsetof(message_header, datalen),
        offsetof(message_header, ipc_flags), offsetof(message_header, op),
        offsetof(message_header, reg_index)};
    for (const std::size_t offset : word_offsets) {
        uint32_t word = 0;
        std::memcpy(&word, bytes + offset, sizeof word);
        store_be32(bytes + offset, word);
    }
}

}  // extern "C"
