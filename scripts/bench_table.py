#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints the medians of benchmark runs and their ratios to the comparators of
the same run, then how each performance target fares.

    bench_table.py BUILD=results.json...

A ratio is the module's median time divided by the comparator's: below 1 the
module is faster. Benchmarks are named operation/peer or operation/peer/size.
"""
import json
import sys

COMPARATORS = ["baseline", "ldns", "byte_loop", "byte_loop_cursor", "c_calls", "c_checked", "cxx"]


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


TARGETS = [
    (["gcc"], "parse_message: module / baseline", ratio("parse_message", "", "module", "baseline"),
     lambda x: x <= 1.10, "<= 1.10"),
    (["gcc-lto"], "parse_message: module / baseline", ratio("parse_message", "", "module", "baseline"),
     lambda x: x <= 1.00, "<= 1.00"),
    (["gcc", "gcc-lto"], "parse_message: module / ldns", ratio("parse_message", "", "module", "ldns"),
     lambda x: x <= 1.00, "<= 1.00"),
    (["gcc", "gcc-lto"], "get_string/255: byte_loop / module", ratio("get_string", "255", "byte_loop", "module"),
     lambda x: x >= 15, ">= 15"),
    (["gcc", "gcc-lto"], "get_string/255: byte_loop_cursor / module",
     ratio("get_string", "255", "byte_loop_cursor", "module"), lambda x: x >= 15, ">= 15"),
] + [
    (["gcc", "gcc-lto"], f"get_string/{n}: module / baseline", ratio("get_string", str(n), "module", "baseline"),
     lambda x: x <= 1.3, "<= 1.30") for n in (64, 255, 1009)
] + [
    (["gcc", "gcc-lto"], "get_rdata: module/1048576 / module/0",
     lambda t: t[("get_rdata", "1048576", "module")] / t[("get_rdata", "0", "module")],
     lambda x: x <= 1.05, "<= 1.05"),
    (["gcc", "gcc-lto", "clang", "clang-lto"], "ConvertHeaderBytes: module / baseline",
     ratio("ConvertHeaderBytes", "", "module", "baseline"), lambda x: x <= 1.10, "<= 1.10"),
    (["gcc-lto"], "build_message: module / baseline", ratio("build_message", "", "module", "baseline"),
     lambda x: x <= 1.10, "<= 1.10"),
] + [
    # The C++ layer against the C calls it wraps, and against the C calls with
    # a hand-written room check.
    ([build], f"{op}: cxx / {c}", ratio(op, "", "cxx", c), lambda x: x <= 1.05, "<= 1.05")
    for op, c in (("parse_message", "c_calls"), ("build_message", "c_calls"), ("build_message", "c_checked"))
    for build in ("gcc-lto", "clang-lto")
]


def main(arguments):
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
