// SPDX-License-Identifier: MIT
// get_string as its contract states it, one byte at a time: the reference
// that the string scan tests and the readers fuzzer hold the reader to.
#ifndef DNSSD_IPC_TESTS_STRING_MODEL_H
#define DNSSD_IPC_TESTS_STRING_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace string_model {

// The bytes a read may store: the whole destination, or the bytes before the
// end bound and one zero byte, whichever is fewer.
inline std::size_t room(std::size_t available, uint32_t buflen) {
    return available < buflen ? available + 1 : buflen;
}

// Copies from |input| into |destination| (at least room() bytes) while the
// destination has room and fewer than |available| bytes, those before the
// end bound, are copied, and stops after a zero byte. Returns how far the
// cursor moves, the zero byte included, or 0 when the read fails; a failed
// read terminates what it copied, over the last byte when the destination is
// full, and stores nothing when |buflen| is 0.
inline std::size_t get_string(const char *input, std::size_t available, uint32_t buflen,
                              std::vector<char> &destination) {
    std::size_t copied = 0;
    while (copied < buflen && copied < available) {
        const char byte = input[copied];
        destination.at(copied++) = byte;
        if (byte == '\0') {
            return copied;
        }
    }
    if (buflen != 0) {
        destination.at(copied == buflen ? copied - 1 : copied) = '\0';
    }
    return 0;
}

// |length| non-zero bytes, high ones among them, the terminator, then
// |after| more non-zero bytes: a string on the wire with more behind it.
inline std::vector<char> terminated_pattern(std::size_t length, std::size_t after) {
    std::vector<char> wire(length + 1 + after);
    for (std::size_t i = 0; i < wire.size(); ++i) {
        wire[i] = static_cast<char>((i * 37 + 0x81) % 255 + 1);
    }
    wire[length] = '\0';
    return wire;
}

}  // namespace string_model

#endif
