#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the medians of benchmark runs and their ratios to the comparators of
the same run, then how each performance target fares.

    bench_table.py BUILD=results.json...
    bench_table.py --paired [--processes N] [--quads N] [--cpu N] [--figures REGEX] BUILD=DIRECTORY...

A ratio is the module's median time divided by the comparator's: below 1 the
module is faster. Benchmarks are named operation/peer or operation/peer/size.

The paired mode measures each figure of PAIRED_FIGURES itself, in every
placement binary (dnssd_ipc_bench[_inline][_pK]) of a build directory: each
process runs the probe, then the two benchmarks in adjacent short blocks in
the order A B B A, several times; a pair's ratio is (A + A) / (B + B). The
probe's time tags each quad with the state of the core: a quad whose probe
is within 10% of the build's fastest probes is uncontended. A figure is the
median of the uncontended ratios of a placement, reported as the median and
the range over placements, with the share of uncontended quads; beside it,
callgrind's instructions per iteration of A and of B, the deterministic
signal on a noisy machine. A figure whose target is "floor" measures peer
"interface" (the inline peer plus the calls of the module's interface and
nothing else) or "called" (the hand-written code behind that interface)
against the inline peer.
"""
import concurrent.futures
import glob
import json
import os
import re
import statistics
import subprocess
import sys

COMPARATORS = ["baseline", "ldns", "called", "interface", "byte_loop", "byte_loop_cursor", "c_calls", "c_checked", "cxx"]


def medians(path):
    with open(path) as f:
        report = json.load(f)
    times = {}
    for run in report["benchmarks"]:
        if run.get("error_occurred"):
            sys.exit(f"{path}: {run['name']}: {run.get('error_message')}")
        if run.get("aggregate_name") != "median":
            continue
        parts = run["run_name"].split("/")
        operation, peer, size = parts[0], parts[1], "/".join(parts[2:])
        scale = {"ns": 1, "us": 1e3, "ms": 1e6}[run["time_unit"]]
        times[(operation, size, peer)] = run["real_time"] * scale
    return times


def table(build, times):
    rows = sorted({(op, size) for op, size, _ in times},
                  key=lambda r: (r[0], int(r[1]) if r[1] else -1))
    used = [c for c in COMPARATORS if any((op, size, c) in times for op, size in rows)]
    header = ["benchmark", "module ns"] + [f"{c} ns | module/{c}" for c in used]
    lines = [f"### {build}", "", "| " + " | ".join(header) + " |",
             "|" + "---|" * (2 + 2 * len(used))]
    for op, size in rows:
        module = times.get((op, size, "module"))
        cells = [f"{op}/{size}" if size else op, f"{module:.2f}" if module else ""]
        for c in used:
            other = times.get((op, size, c))
            cells += [f"{other:.2f}", f"{module / other:.2f}"] if other and module else ["", ""]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


# (builds, description, figure from a build's medians, test on the figure, target)
def ratio(op, size, a, b):
    return lambda t: t[(op, size, a)] / t[(op, size, b)]


def per_compiler(description, figure, kinds, gcc, clang, better="lower"):
    """One row per build of each compiler in |kinds| ("", "-lto", "-inline")."""
    test = (lambda limit: (lambda x: x <= limit)) if better == "lower" else (lambda limit: (lambda x: x >= limit))
    sign = "<=" if better == "lower" else ">="
    rows = []
    for compiler, limit in (("gcc", gcc), ("clang", clang)):
        builds = [compiler + kind for kind in kinds]
        rows.append((builds, description, figure, test(limit), f"{sign} {limit:.2f}"))
    return rows


STATIC, LTO, INLINE = [""], ["-lto"], ["-inline"]
ALL = ["", "-lto", "-inline"]
TARGETS = (
    per_compiler("parse_message: module / baseline (hand-inlined parser)",
                 ratio("parse_message", "", "module", "baseline"), STATIC, 0.90, 0.95)
    + per_compiler("parse_message: module / baseline (hand-inlined parser)",
                   ratio("parse_message", "", "module", "baseline"), LTO, 0.80, 0.85)
    + per_compiler("parse_message: module / baseline (hand-inlined parser)",
                   ratio("parse_message", "", "module", "baseline"), INLINE, 0.80, 0.85)
    + per_compiler("build_message: module / baseline (hand-written builder)",
                   ratio("build_message", "", "module", "baseline"), STATIC, 1.45, 1.45)
    + per_compiler("build_message: module / baseline (hand-written builder)",
                   ratio("build_message", "", "module", "baseline"), LTO, 1.05, 1.05)
    + per_compiler("build_message: module / baseline (hand-written builder)",
                   ratio("build_message", "", "module", "baseline"), INLINE, 1.20, 1.10)
    + per_compiler("ConvertHeaderBytes after 4-byte stores: module / inline swaps",
                   ratio("ConvertHeaderBytes", "", "module", "baseline"), ALL, 1.00, 1.00)
    + per_compiler("get_string/255: byte_loop / module", ratio("get_string", "255", "byte_loop", "module"),
                   ALL, 18, 18, better="higher")
    + per_compiler("get_string/255: byte_loop_cursor / module",
                   ratio("get_string", "255", "byte_loop_cursor", "module"), ALL, 18, 18, better="higher")
    + per_compiler("get_string/1009: module / baseline (memchr+memcpy)",
                   ratio("get_string", "1009", "module", "baseline"), ALL, 1.20, 1.20)
    + per_compiler("parse_message: module / ldns", ratio("parse_message", "", "module", "ldns"),
                   ALL, 0.90, 0.95)
    # The C++ layer against the C calls it wraps, and against the C calls with
    # a hand-written room check.
    + [
        ([build], f"{op}: cxx / {c}", ratio(op, "", "cxx", c), lambda x: x <= 1.05, "<= 1.05")
        for op, c in (("parse_message", "c_calls"), ("build_message", "c_calls"), ("build_message", "c_checked"))
        for build in ("gcc-lto", "clang-lto")
    ]
)


# A figure with this target is a floor, measured only for a static library:
# the inline peer with nothing added but the calls of the module's interface
# (peer "interface": a call to a function that does nothing, given the
# cursor's address, where the module calls a codec), or the hand-written code
# behind that interface (peer "called"), against the inline peer.
FLOOR = "floor"
STATIC_FLOOR = {"gcc": FLOOR, "clang": FLOOR, "gcc-lto": None, "clang-lto": None, "gcc-inline": None,
                "clang-inline": None}
STATIC_ONLY = {"gcc": 1.00, "clang": 1.00, "gcc-lto": None, "clang-lto": None, "gcc-inline": None,
               "clang-inline": None}

# (label, A, B, target, lower is better): the figure is A / B.
PAIRED_FIGURES = [
    ("parse / hand-inlined", "parse_message/module", "parse_message/baseline", {"gcc": 1.00, "clang": 1.05,
     "gcc-lto": 0.80, "clang-lto": 0.85, "gcc-inline": 0.80, "clang-inline": 0.85}, True),
    ("parse / checked ldns", "parse_message/module", "parse_message/ldns", {"gcc": 0.80, "clang": 0.85}, True),
    ("parse: interface calls alone / checked ldns", "parse_message/interface", "parse_message/ldns",
     STATIC_FLOOR, True),
    ("parse: called hand-written / checked ldns", "parse_message/called", "parse_message/ldns", STATIC_FLOOR,
     True),
    ("parse / called hand-written", "parse_message/module", "parse_message/called", STATIC_ONLY, True),
    ("get_string 64 B / 1.0's engine", "get_string/module/64", "get_string/release_1_0/64", 0.90, True),
    ("get_string 255 B / 1.0's engine", "get_string/module/255", "get_string/release_1_0/255", 0.90, True),
    ("get_string 255 B: byte loop / module", "get_string/byte_loop/255", "get_string/module/255", 20, False),
    ("get_string 1009 B / memchr+memcpy", "get_string/module/1009", "get_string/baseline/1009", 0.80, True),
    ("get_string 4096 B / memchr+memcpy", "get_string/module/4096", "get_string/baseline/4096", 0.80, True),
    ("header converted / swapped inline", "ConvertHeaderBytes/module", "ConvertHeaderBytes/baseline", 1.00, True),
    ("header: called swaps / swapped inline", "ConvertHeaderBytes/called", "ConvertHeaderBytes/baseline",
     STATIC_FLOOR, True),
    ("header converted / called swaps", "ConvertHeaderBytes/module", "ConvertHeaderBytes/called", STATIC_ONLY,
     True),
    ("build / hand-written", "build_message/module", "build_message/baseline", {"gcc": 1.30, "clang": 1.30,
     "gcc-lto": 0.90, "clang-lto": 0.90, "gcc-inline": 0.90, "clang-inline": 0.90}, True),
    ("build: interface calls alone / hand-written", "build_message/interface", "build_message/baseline",
     STATIC_FLOOR, True),
    ("build: called hand-written / hand-written", "build_message/called", "build_message/baseline", STATIC_FLOOR,
     True),
    ("build / called hand-written", "build_message/module", "build_message/called", STATIC_ONLY, True),
]


def target_for(target, build):
    if isinstance(target, dict):
        return target.get(build, target.get(build.split("-")[0]))
    return target


def run_json(command):
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return json.loads(output)["benchmarks"]


def quads(binary, a, b, count, cpu):
    """[(probe ns, ratio)] of one process."""
    runs = run_json(["taskset", "-c", str(cpu), binary, f"--pair={a},{b}", f"--quads={count}",
                     "--benchmark_format=json"])
    result = []
    for i in range(0, len(runs) - 4, 5):
        probe, a1, b1, b2, a2 = (r["real_time"] for r in runs[i:i + 5])
        result.append((probe, (a1 + a2) / (b1 + b2)))
    return result


def instructions(binary, name):
    """Instructions per iteration of |name|, from two callgrind runs."""
    counts = []
    for iterations in (200, 1200):
        done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", binary,
                               f"--pair={name}", f"--iterations={iterations}"],
                              check=True, capture_output=True, text=True)
        counts.append(int(re.search(r"Collected : (\d+)", done.stderr).group(1)))
    return (counts[1] - counts[0]) / 1000


def paired(arguments):
    processes, count, cpu, builds, figures = 3, 4, os.cpu_count() - 1, [], "."
    while arguments:
        option = arguments.pop(0)
        if option == "--figures":
            figures = arguments.pop(0)
        elif option in ("--processes", "--quads", "--cpu"):
            value = int(arguments.pop(0))
            processes, count, cpu = {"--processes": (value, count, cpu), "--quads": (processes, value, cpu),
                                     "--cpu": (processes, count, value)}[option]
        else:
            builds.append(option.partition("="))
    print("| build | figure | median | range over placements | uncontended | instructions A / B | target | met |")
    print("|---|---|---|---|---|---|---|---|")
    for build, _, directory in builds:
        inline = build.endswith("-inline")
        stem = f"{directory}/bench/dnssd_ipc_bench" + ("_inline" if inline else "")
        binaries = [stem] + sorted(glob.glob(stem + "_p[0-9]*"), key=lambda b: int(b.rsplit("_p", 1)[1]))
        for label, a, b, target, lower in PAIRED_FIGURES:
            limit = target_for(target, build)
            if limit is None or not re.search(figures, label):
                continue
            measured = {binary: [q for _ in range(processes) for q in quads(binary, a, b, count, cpu)]
                        for binary in binaries}
            probes = sorted(p for qs in measured.values() for p, _ in qs)
            fast = probes[len(probes) // 10] * 1.10
            medians, calm, total = [], 0, 0
            for qs in measured.values():
                uncontended = [r for p, r in qs if p <= fast] or [r for _, r in qs]
                calm += sum(1 for p, _ in qs if p <= fast)
                total += len(qs)
                medians.append(statistics.median(uncontended))
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                ir_a, ir_b = pool.map(lambda name: instructions(binaries[0], name), (a, b))
            value = statistics.median(medians)
            if limit == FLOOR:
                wanted, met = FLOOR, "-"
            else:
                wanted = f"{'<=' if lower else '>='} {limit}"
                met = "yes" if (value <= limit if lower else value >= limit) else "NO"
            print(f"| {build} | {label} | {value:.2f} | {min(medians):.2f}-{max(medians):.2f} | "
                  f"{100 * calm // total}% | {ir_a:.0f} / {ir_b:.0f} | {wanted} | {met} |", flush=True)


def main(arguments):
    if arguments and arguments[0] == "--paired":
        paired(arguments[1:])
        return
    runs = {}
    for argument in arguments:
        build, _, path = argument.partition("=")
        runs[build] = medians(path)
    print("\n\n".join(table(build, times) for build, times in runs.items()))
    print("\n### Targets\n")
    print("| build | figure | value | target | met |\n|---|---|---|---|---|")
    for builds, description, figure, test, target in TARGETS:
        for build in builds:
            if build in runs:
                try:
                    value = figure(runs[build])
                except KeyError:
                    continue
                print(f"| {build} | {description} | {value:.2f} | {target} | {'yes' if test(value) else 'NO'} |")


if __name__ == "__main__":
    main(sys.argv[1:])
