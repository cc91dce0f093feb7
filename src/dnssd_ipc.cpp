// SPDX-License-Identifier: MIT
// The nine exported functions. Eight of them are defined once, in
// dnssd_ipc_codecs.h, for this file and for callers that compile them inline;
// get_string, with the string engine under it, is defined here.
#define DNSSD_IPC_DEFINE_CODECS
#include "dnssd_ipc_codecs.h"

#include <cstddef>
#include <cstdint>

#include "dnssd_ipc.h"
#include "dnssd_ipc_string_engine.h"

namespace {

// The end of get_string, once the engine has copied what it found, |size|
// bytes or 0 for none: the failure rule (no terminator in reach, the whole
// window copied: terminate what fits, over the last byte when the
// destination is full, and store nothing at all without room for the zero
// byte), then the cursor, stored last, once.
DNSSD_IPC_ENGINE_INLINE_ int conclude(const char **ptr, const char *position, std::size_t size, char *buffer,
                                      uint32_t buflen, std::size_t window) {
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

#if defined(DNSSD_IPC_AVX2_AT_RUN_TIME_)
// get_string past its inline part for a long string, in 32-byte blocks, on a
// CPU with AVX2.
[[gnu::noinline, gnu::target("avx2"), gnu::flatten]] int get_long_string_avx2(const char **ptr,
                                                                              const char *position,
                                                                              char *buffer, uint32_t buflen,
                                                                              std::size_t window,
                                                                              std::size_t done) {
    const std::size_t size = string_engine::copy_string_avx2(buffer, position, window, done);
    return conclude(ptr, position, size, buffer, buflen, window);
}
#endif

// get_string past its inline part, from |done| bytes on. Out of line and
// called last, so that get_string saves no registers for it; one function
// that calls nothing, or hands a long string on, last, to the AVX2 one.
[[gnu::noinline]] int get_string_rest(const char **ptr, const char *position, char *buffer, uint32_t buflen,
                                      std::size_t window, std::size_t done) {
#if defined(DNSSD_IPC_AVX2_AT_RUN_TIME_)
    if (string_engine::avx2_pays(window, done) && __builtin_cpu_supports("avx2")) {
        return get_long_string_avx2(ptr, position, buffer, buflen, window, done);
    }
#endif
    const std::size_t size = string_engine::copy_string(buffer, position, window, done);
    return conclude(ptr, position, size, buffer, buflen, window);
}

}  // namespace

extern "C" int get_string(const char **ptr, const char *end, char *buffer, uint32_t buflen) {
    // The cursor is read once and stored once, last: |buffer| may alias the
    // caller's cursor variable, and a failed read must leave it null.
    const char *position = *ptr;
    const std::size_t window = dnssd_ipc_string_window_(position, end, buflen);
#if defined(DNSSD_IPC_SHORT_GET_STRING_)
    if (dnssd_ipc_get_short_string_(ptr, position, buffer, window) != 0) {
        return 0;
    }
    // The two blocks are copied when the window holds them.
    return get_string_rest(ptr, position, buffer, buflen, window, window >= 32 ? 32 : 0);
#else
    return get_string_rest(ptr, position, buffer, buflen, window, 0);
#endif
}
