#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed and peak memory of `dnssd-ipc split` and `decode -x` on large inputs,
# beside xxd reading the same dumps: the figures for the tool's streaming.
# Every run is pinned to one core; speed is input bytes over the best of
# three wall-clock times, memory the maximum resident set from /usr/bin/time.
#
#   scripts/bench/split-bench.sh [TOOL] [MIB]   default build/release/tools/dnssd-ipc, 64
#
# Inputs, made once: MIB MiB of messages with bodies of 4 to 205 bytes (raw, as plain hex, as an xxd dump, and as a socat -x -v capture
# of one connection), and 1 GiB of a socat capture for the memory bound.
set -euo pipefail
tool=${1:-build/release/tools/dnssd-ipc}
mib=${2:-64}
[ -x "$tool" ] || { echo "split-bench.sh: no tool at $tool (cmake --workflow --preset release)" >&2; exit 2; }
for program in xxd /usr/bin/time taskset; do
    command -v "$program" >/dev/null || { echo "split-bench.sh: needs $program" >&2; exit 2; }
done
cpu=$(($(nproc) - 1))
work=$(mktemp -d "${TMPDIR:-/tmp}/dnssd-ipc-split-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Messages: a header and a body of a u32 and a string of 0 to 200 bytes.
make_messages() {
    local target=$1 op=0
    : >"$work/one"
    for ((op = 0; op < 201; op++)); do
        "$tool" encode header:1,auto,0,$op,0000000000000000,0 u32:$op "str:$(printf '%*s' "$op" '' | tr ' ' 'x')" \
            >>"$work/one"
    done
    : >"$target"
    while [ "$(wc -c <"$target")" -lt $((mib * 1024 * 1024)) ]; do
        for ((op = 0; op < 64; op++)); do cat "$work/one"; done >>"$target"
    done
}
make_messages "$work/raw"
bytes=$(wc -c <"$work/raw")
xxd -p "$work/raw" >"$work/plain.hex"
xxd "$work/raw" >"$work/xxd.hex"

# A socat -x -v capture of the stream in chunks of 8192 bytes (socat's
# buffer), as socat prints them.
socat_capture() {
    awk -v chunk=8192 '
        BEGIN { from = 0 }
        function flush(   i, line, n) {
            if (count == 0) return
            printf "> 2026/12/25 07:00:00.000000001  length=%d from=%d to=%d\n", count, from, from + count - 1
            for (i = 0; i < count; i += 16) {
                line = ""; n = 0
                for (j = i; j < count && j < i + 16; j++) { line = line " " bytes[j]; n++ }
                printf "%-48s  %s\n", line, substr("................", 1, n)
            }
            print "--"
            from += count; count = 0
        }
        { for (i = 1; i <= NF; i++) { bytes[count++] = $i; if (count == chunk) flush() } }
        END { flush() }' < <(xxd -p -c 16 "$1" | sed 's/../& /g')
}
socat_capture "$work/raw" >"$work/capture.txt"

# seconds COMMAND...: the best of three wall-clock times.
seconds() {
    local best='' run start end elapsed
    for run in 1 2 3; do
        start=$(date +%s.%N)
        taskset -c "$cpu" "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        elapsed=$(echo "$end - $start" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$elapsed < $best" | bc -l)" = 1 ]; then best=$elapsed; fi
    done
    echo "$best"
}
# speed LABEL INPUT COMMAND...: MB/s of the message bytes, the command reading INPUT.
speed() {
    local label=$1 input=$2
    shift 2
    local time
    time=$(seconds sh -c '"$@" <"$0"' "$input" "$@")
    printf '%-44s %8.1f MB/s   (%s MiB of input)\n' "$label" "$(echo "$bytes / $time / 1000000" | bc -l)" \
        "$(( $(wc -c <"$input") / 1048576 ))"
}
echo "== speed, $((bytes / 1048576)) MiB of messages, CPU $cpu"
speed "xxd -r -p (plain hex)" "$work/plain.hex" xxd -r -p
speed "xxd -r (xxd dump)" "$work/xxd.hex" xxd -r
speed "decode -x rdata (plain hex)" "$work/plain.hex" "$tool" decode -x "rdata:$bytes"
speed "decode -x rdata (xxd dump)" "$work/xxd.hex" "$tool" decode -x "rdata:$bytes"
speed "split (raw)" "$work/raw" "$tool" split
speed "split -x (plain hex)" "$work/plain.hex" "$tool" split -x
speed "split -x (xxd dump)" "$work/xxd.hex" "$tool" split -x
speed "split --from socat" "$work/capture.txt" "$tool" split --from socat
speed "split --fields u32 str (raw)" "$work/raw" "$tool" split --fields u32 str
speed "split -j (raw)" "$work/raw" "$tool" split -j

# memory LABEL COMMAND...: the peak resident set of COMMAND.
memory() {
    local label=$1
    shift
    /usr/bin/time -v -o "$work/time" "$@" >/dev/null 2>&1 || true
    printf '%-44s %8s MiB\n' "$label" "$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/time")"
}
echo "== peak memory"
memory "split --from socat ($(( $(wc -c <"$work/capture.txt") / 1048576 )) MiB capture)" \
    "$tool" split --from socat -i "$work/capture.txt"
rm -f "$work/plain.hex" "$work/xxd.hex"
copies=$((1024 * 1048576 / $(wc -c <"$work/capture.txt") + 1))
for ((i = 0; i < copies; i++)); do cat "$work/capture.txt"; done | head -c $((1024 * 1048576)) >"$work/big.txt" || true
memory "split --from socat (1 GiB capture, one file)" "$tool" split --from socat -i "$work/big.txt"
memory "split (1 GiB of /dev/zero, a pipe)" sh -c "head -c 1073741824 /dev/zero | '$tool' split"
memory "split --max-body 0 (1 GiB of 0xff, a pipe)" \
    sh -c "head -c 1073741824 /dev/zero | tr '\\0' '\\377' | '$tool' split --max-body 0"
