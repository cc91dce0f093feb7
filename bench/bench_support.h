// Helpers shared by the benchmarks: registration of one operation for the
// module and each comparator, and result checks that make a benchmark fail
// rather than time code the compiler dropped.
#ifndef DNSSD_IPC_BENCH_SUPPORT_H
#define DNSSD_IPC_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>

namespace bench {

// Makes the compiler assume |p| is read, and any memory written, here.
// Preferred to DoNotOptimize(T&) on a local: GCC 12 can drop the store that
// initialises such a local when its address escapes later.
inline void escape(const void *p) {
    asm volatile("" : : "g"(p) : "memory");
}

// Hides |value| from the optimiser, so it cannot fold a loop over constants.
template <typename T>
inline T opaque(T value) {
    asm volatile("" : "+r"(value));
    return value;
}

// Registers "operation/peer" or "operation/peer/size"; |body| is called with
// the benchmark state. The script groups and divides by these names.
template <typename Body>
void add(const std::string &operation, const std::string &peer, Body body, long size = -1) {
    std::string name = operation + "/" + peer;
    if (size >= 0) {
        name += "/" + std::to_string(size);
    }
#ifndef __clang_analyzer__
    // The library's registry owns the benchmark, where the analyzer cannot
    // see it and would report a leak.
    benchmark::RegisterBenchmark(name.c_str(), std::move(body));
#endif
}

// Fails the benchmark unless every iteration produced |expected|.
inline void check_total(benchmark::State &state, uint64_t total, uint64_t expected) {
    if (total != expected * static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("wrong result");
    }
}

// Each file of benchmarks registers its own; main() calls them all.
void register_fields();
void register_message();

}  // namespace bench

#endif
