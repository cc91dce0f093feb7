#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the benchmarks with g++ and clang, each without and with link-time
# optimisation, runs every build pinned to one core with repetitions in random
# interleaving, and prints the medians and their ratios to the comparators
# measured in the same run, then how each performance target fares. Builds
# without LTO also run the benchmarks compiled in the inline mode
# (DNSSD_IPC_INLINE), reported as gcc-inline and clang-inline.
#
#   scripts/bench/bench.sh [--cpu N] [--repetitions N] [--min-time SECONDS] [--filter REGEX] [--smoke] [BUILD...]
#   scripts/bench/bench.sh --paired [--placements N] [--processes N] [--quads N] [--cpu N] [BUILD...]
#
# BUILD is any of gcc gcc-lto clang clang-lto (default: all four). --smoke
# runs each benchmark once, briefly, and prints nothing but failures.
# --paired measures the performance targets the way that repeats on a noisy
# machine (see scripts/bench/bench_table.py): each build in N code placements
# (default 8), module and comparator in adjacent blocks, ABBA, tagged by a
# probe, with callgrind's instruction counts beside each figure.
set -euo pipefail
cd "$(dirname "$0")/../.."

cpu=$(($(nproc) - 1))
repetitions=40
min_time=0.01
filter=.
smoke=0
paired=0
placements=8
paired_options=()
builds=()
while [ $# -gt 0 ]; do
    case "$1" in
    --cpu) cpu=$2; shift 2 ;;
    --repetitions) repetitions=$2; shift 2 ;;
    --min-time) min_time=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    --smoke) smoke=1; shift ;;
    --paired) paired=1; shift ;;
    --placements) placements=$2; shift 2 ;;
    --processes | --quads) paired_options+=("$1" "$2"); shift 2 ;;
    gcc | gcc-lto | clang | clang-lto) builds+=("$1"); shift ;;
    *) echo "bench.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
[ ${#builds[@]} -gt 0 ] || builds=(gcc gcc-lto clang clang-lto)

bash scripts/setup.sh base bench

results=()
for build in "${builds[@]}"; do
    case "$build" in
    gcc*) compilers=(-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++) ;;
    clang*) compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    esac
    case "$build" in
    *-lto) lto=ON ;;
    *) lto=OFF ;;
    esac
    dir=build/bench-$build
    # RelWithDebInfo is -O2 -g: the code of -O2, with symbols for perf and callgrind
    # (in DWARF 4, which Debian 12's valgrind reads; clang 14 writes 5 by default).
    # The benchmarks alone: not the tests, the examples or the tool.
    [ "$paired" = 1 ] || placements=1
    cmake -S . -B "$dir" -G Ninja "${compilers[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_FLAGS=-gdwarf-4 -DCMAKE_CXX_FLAGS=-gdwarf-4 \
        -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=$lto -DDNSSD_IPC_DEVELOPER=ON -DDNSSD_IPC_BUILD_BENCHMARKS=ON \
        -DBUILD_TESTING=OFF -DDNSSD_IPC_BUILD_EXAMPLES=OFF -DDNSSD_IPC_BUILD_TOOLS=OFF \
        -DDNSSD_IPC_BENCH_PLACEMENTS="$placements" >/dev/null
    cmake --build "$dir" --parallel 4 >/dev/null
    if [ "$paired" = 1 ]; then
        results+=("$build=$dir")
        [ "$lto" = ON ] || results+=("$build-inline=$dir")
        continue
    fi
    if [ "$smoke" = 1 ]; then
        # Every benchmark checks its own results and fails on a wrong one.
        for binary in dnssd_ipc_bench dnssd_ipc_bench_inline; do
            output=$("$dir/bench/$binary" --benchmark_min_time=0.01 2>&1) || { echo "$output"; exit 1; }
            if grep -q 'ERROR OCCURRED' <<<"$output"; then
                echo "$output" >&2
                echo "bench.sh: a $build $binary benchmark produced a wrong result" >&2
                exit 1
            fi
        done
        if [ -x "$dir/bench/roundtrip_without_lto" ]; then
            "$dir/bench/roundtrip_without_lto" >/dev/null
        fi
        echo "bench.sh: $build benchmarks ran"
        continue
    fi
    # A build without LTO runs the inline mode too, in a binary of its own.
    variants=("$build=dnssd_ipc_bench")
    [ "$lto" = ON ] || variants+=("$build-inline=dnssd_ipc_bench_inline")
    for variant in "${variants[@]}"; do
        name=${variant%%=*}
        binary=${variant#*=}
        echo "bench.sh: running the $name benchmarks on CPU $cpu" >&2
        taskset -c "$cpu" "$dir/bench/$binary" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
            --benchmark_enable_random_interleaving=true --benchmark_min_time="$min_time" \
            --benchmark_report_aggregates_only=true --benchmark_out="$dir/$name.json" \
            --benchmark_out_format=json >/dev/null 2>&1
        results+=("$name=$dir/$name.json")
    done
done

if [ "$paired" = 1 ]; then
    echo "bench.sh: measuring the paired figures on CPU $cpu" >&2
    python3 scripts/bench/bench_table.py --paired --cpu "$cpu" "${paired_options[@]}" "${results[@]}"
elif [ "$smoke" = 0 ]; then
    python3 scripts/bench/bench_table.py "${results[@]}"
fi
