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
