// SPDX-License-Identifier: MIT
// Helpers shared by the benchmarks: registration of one operation for the
// module and each comparator, and result checks that make a benchmark fail
// rather than time code the compiler dropped.
#ifndef DNSSD_IPC_BENCH_SUPPORT_H
#define DNSSD_IPC_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// Room for a benchmark's buffers at page offsets well clear of its stack
// frame. A load that follows a store whose address has the same low twelve
// bits waits as if it depended on it (4K aliasing). Return addresses, saved
// registers and cursors are stored on the stack, whose page offset changes
// from run to run with address-space randomisation and the size of the
// environment, so a buffer at a fixed place would collide with them in some
// runs and not in others, and time the collision instead of the code.
class ClearOfStack {
public:
    static constexpr std::size_t kPage = 4096;
    static constexpr std::size_t kClearance = 512;
    static constexpr std::size_t kLine = 64;
    static constexpr std::size_t kRoom = kPage - 2 * kClearance - kLine;

    // kRoom bytes, starting on a cache line, whose page offsets are at least
    // kClearance from those of the caller's frame; call it from the function
    // that runs the timed loop.
    char *room() {
        char probe = 0;
        const std::size_t frame = reinterpret_cast<std::uintptr_t>(opaque(&probe)) % kPage;
        const std::size_t start = (frame + kClearance + kLine - 1) / kLine * kLine;
        return bytes_ + start % kPage;
    }

private:
    alignas(kPage) char bytes_[kPage + kRoom] = {};
};

// A benchmark's name and body; main() registers them with the library, all
// at once or, in the paired mode, a chosen two in a chosen order.
struct Entry {
    std::string name;
    std::function<void(benchmark::State &)> body;
};

inline std::vector<Entry> &entries() {
    static std::vector<Entry> all;
    return all;
}

// Adds "operation/peer" or "operation/peer/size"; |body| is called with the
// benchmark state. The scripts group and divide by these names.
template <typename Body>
void add(const std::string &operation, const std::string &peer, Body body, long size = -1) {
    std::string name = operation + "/" + peer;
    if (size >= 0) {
        name += "/" + std::to_string(size);
    }
    entries().push_back({std::move(name), std::move(body)});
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
void register_cxx_layer();

}  // namespace bench

#endif
