// SPDX-License-Identifier: MIT
// Registers every benchmark, then runs them as Google Benchmark's own main
// would.
#include "bench_support.h"

int main(int argc, char **argv) {
    bench::register_fields();
    bench::register_message();
    bench::register_cxx_layer();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
