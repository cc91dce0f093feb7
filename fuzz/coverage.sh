#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Line and branch coverage of each fuzz harness's seed corpus over the code
# it tests (src/ and tools/, not the harness itself), measured with clang's
# source-based coverage and llvm-cov: every harness that fuzz/CMakeLists.txt
# builds, found by its target name. Prints a Markdown table for
# fuzz/README.md; the build goes to build/fuzz-coverage.
#
#   fuzz/coverage.sh [CORPUS_ROOT]   # default fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
corpus_root=${1:-fuzz/corpus}
build=build/fuzz-coverage
llvm_version=14
profdata=$(command -v "llvm-profdata-$llvm_version" || command -v llvm-profdata)
cov=$(command -v "llvm-cov-$llvm_version" || command -v llvm-cov)
flags="-fprofile-instr-generate -fcoverage-mapping"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    -DBUILD_TESTING=ON -DDNSSD_IPC_BUILD_TOOLS=OFF -DDNSSD_IPC_BUILD_EXAMPLES=OFF >/dev/null
mapfile -t targets < <(ninja -C "$build" -t targets all | sed -n 's/^\(fuzz_[a-z_]*\): .*/\1/p' | sort -u)
[ ${#targets[@]} -gt 0 ] || { echo "coverage: no fuzz harness targets in $build" >&2; exit 1; }
cmake --build "$build" --target "${targets[@]}" >/dev/null

echo "| Harness | Corpus | Code | Lines | Branches |"
echo "|---|---:|---|---:|---:|"
for target in "${targets[@]}"; do
    harness=${target#fuzz_}
    corpus="$corpus_root/${harness%_inline}"
    program="$build/fuzz/$target"
    rm -f "$build/$target".prof*
    LLVM_PROFILE_FILE="$build/$target.profraw" "$program" "$corpus" >/dev/null
    "$profdata" merge -sparse -o "$build/$target.profdata" "$build/$target.profraw"
    "$cov" export -summary-only -instr-profile="$build/$target.profdata" "$program" \
        -ignore-filename-regex='(/fuzz/|/tests/|^/usr/)' |
        python3 -c '
import json, os, sys
target, count = sys.argv[1], sys.argv[2]
data = json.load(sys.stdin)["data"][0]
files = sorted(os.path.relpath(f["filename"]) for f in data["files"])
totals = data["totals"]
def share(kind):
    part = totals[kind]
    percent = 100.0 * part["covered"] / part["count"] if part["count"] else 100.0
    return "%.1f%% (%d/%d)" % (percent, part["covered"], part["count"])
print("| `%s` | %s | %s | %s | %s |" % (target, count, ", ".join("`%s`" % f for f in files),
                                    share("lines"), share("branches")))
' "$target" "$(find "$corpus" -type f | wc -l)"
done
