#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dnssd-ipc tool's speed as ratios against its peers, each pair run in
# the same round, in turn (A B A B ...), on pinned cores: a ratio holds while
# the machine's speed drifts, and a shared machine's drift is large. Prints
# each figure's median and range over ROUNDS rounds.
#
#   scripts/bench/tool-ratios.sh [TOOL] [MIB] [ROUNDS] [CPUS]
#       default build/release/tools/dnssd-ipc, 32, 7, 8,9
#   ONLY=REGEX scripts/bench/tool-ratios.sh ...    only the figures whose label matches
#
# A ratio is A's wall-clock time over B's (lower is better for A), but for
# the strace reader, whose figure is MB/s of trace text (the median and
# range of its own rounds, run in turn with cat reading the same trace).
set -euo pipefail
tool=${1:-build/release/tools/dnssd-ipc}
mib=${2:-32}
rounds=${3:-7}
cpus=${4:-8,9}
[ -x "$tool" ] || { echo "tool-ratios.sh: no tool at $tool (cmake --workflow --preset release)" >&2; exit 2; }
for program in xxd od hexdump taskset awk; do
    command -v "$program" >/dev/null || { echo "tool-ratios.sh: needs $program" >&2; exit 2; }
done
tool=$(realpath "$tool")
work=$(mktemp -d "${TMPDIR:-/tmp}/dnssd-ipc-ratios.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Messages as scripts/split-bench.sh makes them: a header and a body of a
# u32 and a string of 0 to 200 bytes, repeated up to MIB MiB.
: >"$work/one"
for ((op = 0; op < 201; op++)); do
    "$tool" encode header:1,auto,0,$op,0000000000000000,0 u32:$op "str:$(printf '%*s' "$op" '' | tr ' ' 'x')" \
        >>"$work/one"
done
for ((i = 0; i < 64; i++)); do cat "$work/one"; done >"$work/block"
: >"$work/raw"
while [ "$(wc -c <"$work/raw")" -lt $((mib * 1048576)) ]; do cat "$work/block" >>"$work/raw"; done
bytes=$(wc -c <"$work/raw")
xxd "$work/raw" >"$work/xxd.hex"
xxd -p "$work/raw" >"$work/plain.hex"
od -A x -t x1z -v "$work/raw" >"$work/od.hex"
hexdump -C -v "$work/raw" >"$work/hexdump.hex"

# Large bodies, where the text or JSON of the body is nearly all the work:
# 16 KiB bodies of random bytes.
head -c 16384 /dev/urandom >"$work/body16k"
"$tool" encode header:1,auto,0,1,0000000000000000,0 "rdata:$(xxd -p "$work/body16k" | tr -d '\n')" >"$work/big1"
: >"$work/big"
while [ "$(wc -c <"$work/big")" -lt $((mib * 1048576)) ]; do cat "$work/big1" >>"$work/big"; done

# A strace -f -xx -yy trace of a client writing the messages and reading
# them back, in calls of up to 128 bytes (a request or two a call), as strace prints them.
xxd -p -c 128 "$work/raw" | awk '
    {
        n = length($0) / 2
        gsub(/../, "\\\\x&")
        for (call = 0; call < 2; call++)
            printf "4242  07:00:00.%06d %s(3<UNIX-STREAM:[600->601]>, \"%s\", %d) = %d\n", NR % 1000000,
                call ? "read" : "write", $0, n, n
    }' >"$work/trace.txt"

# time_of COMMAND: wall-clock seconds of one run, pinned.
time_of() {
    local start=$EPOCHREALTIME
    taskset -c "$cpus" sh -c "$1" >/dev/null 2>&1 || true
    echo "$start $EPOCHREALTIME" | awk '{printf "%.6f", $2 - $1}'
}
# summary VALUES...: median and range.
summary() {
    printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "median %.3f  range %.3f-%.3f", m, v[1], v[NR]}'
}
# ratio LABEL A B: A's time over B's, in turn, one warm-up pair first.
ratio() {
    local label=$1 a=$2 b=$3 round ta tb values=()
    [[ $label =~ ${ONLY:-.} ]] || return 0
    time_of "$a" >/dev/null
    time_of "$b" >/dev/null
    for ((round = 0; round < rounds; round++)); do
        ta=$(time_of "$a")
        tb=$(time_of "$b")
        values+=("$(echo "$ta $tb" | awk '{printf "%.4f", $1 / $2}')")
    done
    printf '%-52s %s  (%s)\n' "$label" "$(summary "${values[@]}")" "${values[*]}"
}
# rate LABEL A B FILE: MB/s of FILE through A, run in turn with B.
rate() {
    local label=$1 a=$2 b=$3 size round ta values=()
    [[ $label =~ ${ONLY:-.} ]] || return 0
    size=$(wc -c <"$4")
    time_of "$a" >/dev/null
    for ((round = 0; round < rounds; round++)); do
        ta=$(time_of "$a")
        time_of "$b" >/dev/null
        values+=("$(echo "$size $ta" | awk '{printf "%.1f", $1 / $2 / 1e6}')")
    done
    printf '%-52s %s MB/s  (%s)\n' "$label" "$(summary "${values[@]}")" "${values[*]}"
}

t=$tool w=$work
echo "== $((bytes / 1048576)) MiB of messages, $rounds rounds, CPUs $cpus, load $(cut -d' ' -f1-3 /proc/loadavg)"
ratio "split -x (xxd dump) / xxd -r" "$t split -x <$w/xxd.hex" "xxd -r <$w/xxd.hex"
ratio "decode -x rdata (xxd dump) / xxd -r" "$t decode -x rdata:$bytes <$w/xxd.hex" "xxd -r <$w/xxd.hex"
ratio "split -x (xxd -p) / xxd -r -p" "$t split -x <$w/plain.hex" "xxd -r -p <$w/plain.hex"
ratio "decode -x rdata (xxd -p) / xxd -r -p" "$t decode -x rdata:$bytes <$w/plain.hex" "xxd -r -p <$w/plain.hex"
ratio "split -x (od -A x -t x1z) / xxd -r (xxd dump)" "$t split -x <$w/od.hex" "xxd -r <$w/xxd.hex"
ratio "split -x (hexdump -C) / xxd -r (xxd dump)" "$t split -x <$w/hexdump.hex" "xxd -r <$w/xxd.hex"
ratio "split (raw, text) / xxd (raw)" "$t split <$w/raw" "xxd <$w/raw"
ratio "split text / split -j, 16 KiB bodies" "$t split <$w/big" "$t split -j <$w/big"
ratio "split -w 0 text / split -j, 16 KiB bodies" "$t split -w 0 <$w/big" "$t split -j <$w/big"
ratio "split -j | cat / split -j >file" "$t split -j <$w/raw | cat" "$t split -j <$w/raw >$w/out.json"
rate "split --from strace (text), trace MB/s" "$t split --from strace <$w/trace.txt" "cat $w/trace.txt" \
    "$w/trace.txt"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
