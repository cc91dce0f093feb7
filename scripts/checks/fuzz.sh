#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz harnesses (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them for SECONDS (default 60),
# side by side, starting from its seed corpus in fuzz/corpus/. Fails when any
# harness finds a crash, a failed check, a leak or a hang; the input that shows
# it is kept in build/fuzz/findings/. Inputs that reach new code are kept in
# build/fuzz/corpus/, from where they can be merged into the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac

bash scripts/setup.sh base fuzz
cmake --preset fuzz
cmake --build --preset fuzz --parallel 4

# The harnesses are the build's fuzz_NAME programs (fuzz/CMakeLists.txt is
# their one list); NAME_inline is NAME's harness in the inline mode, on NAME's corpus.
out=build/fuzz
mapfile -t harnesses < <(ninja -C "$out" -t targets all | sed -n 's/^fuzz_\([a-z_]*\): phony$/\1/p' | sort)
[ ${#harnesses[@]} -gt 0 ] || { echo "fuzz.sh: the fuzz build has no fuzz_ programs" >&2; exit 1; }
rm -rf "$out/findings"
mkdir -p "$out/findings"
declare -A pid
for harness in "${harnesses[@]}"; do
    mkdir -p "$out/corpus/$harness"
    dictionary=()
    [ -f "fuzz/dict/${harness%_inline}.dict" ] && dictionary=(-dict="fuzz/dict/${harness%_inline}.dict")
    "$out/fuzz/fuzz_$harness" "${dictionary[@]}" -max_total_time="$seconds" -timeout=10 -use_value_profile=1 \
        -print_final_stats=1 -artifact_prefix="$out/findings/$harness-" \
        "$out/corpus/$harness" "fuzz/corpus/${harness%_inline}" >"$out/$harness.log" 2>&1 &
    pid[$harness]=$!
done

failed=0
total=0
for harness in "${harnesses[@]}"; do
    status=ok
    wait "${pid[$harness]}" || status="failed (exit $?)"
    if compgen -G "$out/findings/$harness-*" >/dev/null; then
        status="failed: $(ls "$out/findings/$harness"-*)"
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$harness.log")
    runs=${runs:-0}
    total=$((total + runs))
    printf 'fuzz_%-17s %12s executions  %s\n' "$harness" "$runs" "$status"
    if [ "$status" != ok ]; then
        failed=1
        tail -n 40 "$out/$harness.log" >&2
    fi
done
printf 'fuzz total             %12s executions in %s s per harness\n' "$total" "$seconds"
exit "$failed"
