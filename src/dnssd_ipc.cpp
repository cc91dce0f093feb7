// SPDX-License-Identifier: MIT
// The nine exported functions. Eight of them are defined once, in
// dnssd_ipc_codecs.h, for this file and for callers that compile them inline;
// get_string, with the string engine under it, is defined here only.
#define DNSSD_IPC_DEFINE_CODECS
#include "dnssd_ipc_codecs.h"

#include <cstddef>
#include <cstdint>

#include "dnssd_ipc.h"
#include "dnssd_ipc_string_engine.h"

namespace {

// Bytes left before |end|: 0 for a null cursor as for one at or beyond the
// end bound, with the same first test as the fixed-size readers.
inline std::uintptr_t remaining(const char *position, const char *end) {
    const auto here = reinterpret_cast<std::uintptr_t>(position);
    const auto limit = reinterpret_cast<std::uintptr_t>(end);
    return here - 1 < limit ? limit - here : 0;
}

// The end of get_string's contract, whichever part of the engine ran: on
// failure (no terminator in reach, the whole window copied) terminate what
// fits, over the last byte when the destination is full, and store nothing at
// all without room for the zero byte; then store the cursor, last, once.
inline int conclude(const char **ptr, const char *position, std::size_t size, char *buffer, uint32_t buflen,
                    std::size_t window) {
    if (size == 0) {
        if (buflen != 0) {
            buffer[window == buflen ? window - 1 : window] = '\0';
        }
        *ptr = nullptr;
        return -1;
    }
    *ptr = position + size;
    return 0;
}

// get_string past the engine's inline part. Out of line and called last, so
// that get_string saves no registers for it.
[[gnu::noinline]] int get_string_rest(const char **ptr, const char *position, char *buffer, uint32_t buflen,
                                      std::size_t window) {
    const std::size_t size = string_engine::copy_string_rest(buffer, position, window);
    return conclude(ptr, position, size, buffer, buflen, window);
}

}  // namespace

extern "C" int get_string(const char **ptr, const char *end, char *buffer, uint32_t buflen) {
    // The cursor is read once and stored once, last: |buffer| may alias the
    // caller's cursor variable, and a failed read must leave it null. The
    // window is what the destination can hold and the end bound allows; a
    // null cursor has none.
    const char *position = *ptr;
    const std::uintptr_t available = remaining(position, end);
    const std::size_t window = available < buflen ? static_cast<std::size_t>(available) : buflen;
    std::size_t size = 0;
    if (!string_engine::copy_string_first_blocks(buffer, position, window, size)) {
        return get_string_rest(ptr, position, buffer, buflen, window);
    }
    return conclude(ptr, position, size, buffer, buflen, window);
}
