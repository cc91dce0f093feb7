// SPDX-License-Identifier: MIT
// Registers every benchmark, then runs them as Google Benchmark's own main
// would; or, in the paired mode that scripts/bench.sh uses, only two of them
// in adjacent short blocks:
//
//   dnssd_ipc_bench --pair=A,B --quads=N --block=SECONDS
//       N times: the probe, then A B B A, each block SECONDS long;
//   dnssd_ipc_bench --pair=A --iterations=N
//       A alone, N iterations exactly (for instruction counts).
//
// The probe is a fixed byte-at-a-time loop whose time tells the state of the
// core (shared with another busy thread or not) at each quad.
#include "bench_support.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

[[gnu::noinline, gnu::aligned(64)]] uint64_t probe_loop(const unsigned char *bytes, std::size_t size) {
    uint64_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum = sum * 31 + bytes[i];
        asm volatile("" : "+r"(sum));
    }
    return sum;
}

void probe(benchmark::State &state) {
    static const std::vector<unsigned char> bytes(256, 'p');
    uint64_t total = 0;
    for (auto _ : state) {
        total += probe_loop(bench::opaque(bytes.data()), bytes.size());
    }
    benchmark::DoNotOptimize(total);
}

const bench::Entry &find(const std::string &name) {
    for (const bench::Entry &entry : bench::entries()) {
        if (entry.name == name) {
            return entry;
        }
    }
    throw std::invalid_argument("no benchmark named " + name);
}

// The value of --|option|= among the arguments, or "" without one; the
// argument is removed so that the library does not see it.
std::string take_option(int &argc, char **argv, const char *option) {
    const std::string prefix = std::string("--") + option + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            std::string value = argv[i] + prefix.size();
            for (int j = i; j + 1 < argc; ++j) {
                argv[j] = argv[j + 1];
            }
            --argc;
            return value;
        }
    }
    return {};
}

void register_one(const std::string &name, const std::function<void(benchmark::State &)> &body, double block,
                  long iterations) {
#ifndef __clang_analyzer__
    // The library's registry owns the benchmark, where the analyzer cannot
    // see it and would report a leak.
    benchmark::internal::Benchmark *const added = benchmark::RegisterBenchmark(name.c_str(), body);
    if (iterations > 0) {
        added->Iterations(iterations);
    } else if (block > 0) {
        added->MinTime(block);
    }
#endif
}

void register_pair(const std::string &pair, int quads, double block, long iterations) {
    const std::size_t comma = pair.find(',');
    if (comma == std::string::npos) {
        const bench::Entry &alone = find(pair);
        register_one(alone.name, alone.body, block, iterations);
        return;
    }
    const bench::Entry &a = find(pair.substr(0, comma));
    const bench::Entry &b = find(pair.substr(comma + 1));
    for (int quad = 0; quad < quads; ++quad) {
        register_one("probe", probe, block, 0);
        for (const bench::Entry *entry : {&a, &b, &b, &a}) {
            register_one(entry->name, entry->body, block, 0);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    bench::register_fields();
    bench::register_message();
    bench::register_cxx_layer();
    const std::string pair = take_option(argc, argv, "pair");
    const std::string quads = take_option(argc, argv, "quads");
    const std::string block = take_option(argc, argv, "block");
    const std::string iterations = take_option(argc, argv, "iterations");
    if (pair.empty()) {
        for (const bench::Entry &entry : bench::entries()) {
            register_one(entry.name, entry.body, 0, 0);
        }
    } else {
        register_pair(pair, quads.empty() ? 8 : std::atoi(quads.c_str()), block.empty() ? 0.002 : std::atof(block.c_str()),
                      iterations.empty() ? 0 : std::atol(iterations.c_str()));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
