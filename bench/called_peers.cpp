// SPDX-License-Identifier: MIT
// The baseline's code of peers.h, a function a field with the module's
// arguments and failure rule (a failed read leaves the cursor null). Out of
// line and, for g++, opaque to interprocedural analysis as a library's code
// is: a caller learns nothing of their registers or results.
#include "called_peers.h"

#include "peers.h"

#include <cstring>

#if defined(__clang__)
#define DNSSD_IPC_BENCH_CALLED [[gnu::noinline]]
#else
#define DNSSD_IPC_BENCH_CALLED [[gnu::noinline, gnu::noipa]]
#endif

namespace called {

DNSSD_IPC_BENCH_CALLED void put_uint32(uint32_t value, char **ptr) {
    baseline::store_be32(*ptr, value);
    *ptr += 4;
}

DNSSD_IPC_BENCH_CALLED void put_uint16(uint16_t value, char **ptr) {
    baseline::store_be16(*ptr, value);
    *ptr += 2;
}

DNSSD_IPC_BENCH_CALLED void put_string(const char *str, char **ptr) {
    baseline::write_string(str, *ptr);
}

DNSSD_IPC_BENCH_CALLED void put_rdata(uint32_t rdlen, const void *rdata, char **ptr) {
    std::memcpy(*ptr, rdata, rdlen);
    *ptr += rdlen;
}

DNSSD_IPC_BENCH_CALLED uint32_t get_uint32(const char **ptr, const char *end) {
    uint32_t value = 0;
    if (*ptr == nullptr || !baseline::read_u32(*ptr, end, value)) {
        *ptr = nullptr;
    }
    return value;
}

DNSSD_IPC_BENCH_CALLED uint16_t get_uint16(const char **ptr, const char *end) {
    uint16_t value = 0;
    if (*ptr == nullptr || !baseline::read_u16(*ptr, end, value)) {
        *ptr = nullptr;
    }
    return value;
}

DNSSD_IPC_BENCH_CALLED int get_string(const char **ptr, const char *end, char *buffer, uint32_t buflen) {
    if (*ptr == nullptr || !baseline::read_string(*ptr, end, buffer, buflen)) {
        *ptr = nullptr;
        return -1;
    }
    return 0;
}

DNSSD_IPC_BENCH_CALLED const char *get_rdata(const char **ptr, const char *end, uint32_t rdlen) {
    const char *block = *ptr == nullptr ? nullptr : baseline::read_block(*ptr, end, rdlen);
    if (block == nullptr) {
        *ptr = nullptr;
    }
    return block;
}

DNSSD_IPC_BENCH_CALLED void convert_header(message_header *header) {
    baseline::convert_header(header);
}

DNSSD_IPC_BENCH_CALLED void pass(const void *at) {
    static_cast<void>(at);
}

}  // namespace called
