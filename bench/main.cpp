// SPDX-License-Identifier: MIT
// Registers every benchmark, then runs them as Google Benchmark's own main
// would; or, in the paired mode that scripts/bench/bench.sh uses, only two of them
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

#include <algorithm>
#include <cstdio>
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
        static_cast<void>(_);
        total += probe_loop(bench::opaque(bytes.data()), bytes.size());
    }
    bench::check_total(state, total, probe_loop(bytes.data(), bytes.size()));
}

const bench::Entry &find(const std::string &name) {
    const std::vector<bench::Entry> &all = bench::entries();
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&name](const bench::Entry &entry) { return entry.name == name; });
    if (found == all.end()) {
        throw std::invalid_argument("no benchmark named " + name);
    }
    return *found;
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

// How the paired mode runs each block: for a minimum time, or, for
// instruction counts, a fixed number of iterations.
struct Blocks {
    int quads = 8;
    double seconds = 0.002;
    long iterations = 0;
};

void register_one(const bench::Entry &entry, const Blocks &blocks) {
#ifndef __clang_analyzer__
    // The library's registry owns the benchmark, where the analyzer cannot
    // see it and would report a leak.
    benchmark::internal::Benchmark *const added =
        benchmark::RegisterBenchmark(entry.name.c_str(), entry.body);
    if (blocks.iterations > 0) {
        added->Iterations(blocks.iterations);
    } else if (blocks.seconds > 0) {
        added->MinTime(blocks.seconds);
    }
#endif
}

void register_pair(const std::string &pair, const Blocks &blocks) {
    const std::size_t comma = pair.find(',');
    if (comma == std::string::npos) {
        register_one(find(pair), blocks);
        return;
    }
    const bench::Entry probe_entry{"probe", probe};
    const bench::Entry &a = find(pair.substr(0, comma));
    const bench::Entry &b = find(pair.substr(comma + 1));
    const Blocks timed{blocks.quads, blocks.seconds, 0};
    for (int quad = 0; quad < blocks.quads; ++quad) {
        register_one(probe_entry, timed);
        for (const bench::Entry *entry : {&a, &b, &b, &a}) {
            register_one(*entry, timed);
        }
    }
}

int run(int argc, char **argv) {
    bench::register_fields();
    bench::register_message();
    bench::register_cxx_layer();
    const std::string pair = take_option(argc, argv, "pair");
    const std::string quads = take_option(argc, argv, "quads");
    const std::string seconds = take_option(argc, argv, "block");
    const std::string iterations = take_option(argc, argv, "iterations");
    if (pair.empty()) {
        for (const bench::Entry &entry : bench::entries()) {
            register_one(entry, Blocks{1, 0, 0});
        }
    } else {
        Blocks blocks;
        blocks.quads = quads.empty() ? blocks.quads : std::stoi(quads);
        blocks.seconds = seconds.empty() ? blocks.seconds : std::stod(seconds);
        blocks.iterations = iterations.empty() ? 0 : std::stol(iterations);
        register_pair(pair, blocks);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "dnssd_ipc_bench: %s\n", error.what());
        return 2;
    }
}
