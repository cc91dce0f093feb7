// SPDX-License-Identifier: MIT
// Release 1.0's get_string, for the benchmarks' comparison with today's.
#ifndef DNSSD_IPC_BENCH_ENGINE_1_0_H
#define DNSSD_IPC_BENCH_ENGINE_1_0_H

#include <cstdint>

namespace release_1_0 {
int get_string(const char **ptr, const char *end, char *buffer, uint32_t buflen);
}

#endif
