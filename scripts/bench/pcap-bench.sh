#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What --pcap costs `dnssd-ipc split`, and what reading a pcap file back
# costs beside reading the raw stream: per round, on one pinned core and
# interleaved, the wall-clock time of
#   split -i RAW                 (the peer)
#   split -i RAW --pcap FILE     (writing every message as a packet too)
#   split --from pcap -i FILE    (reading them back)
# each to /dev/null, and the ratios of the last two to the first; prints
# each round's ratios, then their median and range.
#
#   scripts/bench/pcap-bench.sh [TOOL] [MIB] [ROUNDS]   default build/release/tools/dnssd-ipc, 32, 7
set -euo pipefail
tool=${1:-build/release/tools/dnssd-ipc}
mib=${2:-32}
rounds=${3:-7}
[ -x "$tool" ] || { echo "pcap-bench.sh: no tool at $tool (cmake --workflow --preset release)" >&2; exit 2; }
command -v taskset >/dev/null || { echo "pcap-bench.sh: needs taskset" >&2; exit 2; }
cpu=$(($(nproc) - 1))
work=$(mktemp -d "${TMPDIR:-/tmp}/dnssd-ipc-pcap-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Messages: a header and a body of a u32 and a string of 0 to 200 bytes.
: >"$work/one"
for ((op = 0; op < 201; op++)); do
    "$tool" encode header:1,auto,0,$op,0000000000000000,0 u32:$op "str:$(printf '%*s' "$op" '' | tr ' ' 'x')" \
        >>"$work/one"
done
: >"$work/raw"
while [ "$(wc -c <"$work/raw")" -lt $((mib * 1024 * 1024)) ]; do
    for ((i = 0; i < 64; i++)); do cat "$work/one"; done >>"$work/raw"
done
"$tool" split -i "$work/raw" --pcap "$work/messages.pcap" >/dev/null
echo "input: $(wc -c <"$work/raw") bytes of messages; their pcap file $(wc -c <"$work/messages.pcap") bytes;" \
    "pinned to core $cpu"

# Seconds of wall-clock time of the command |$@|, pinned.
seconds() {
    local start end
    start=$(date +%s.%N)
    taskset -c "$cpu" "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

write_ratios=()
read_ratios=()
for ((round = 1; round <= rounds; round++)); do
    plain=$(seconds "$tool" split -i "$work/raw")
    writing=$(seconds "$tool" split -i "$work/raw" --pcap "$work/out.pcap")
    reading=$(seconds "$tool" split --from pcap -i "$work/messages.pcap")
    write_ratio=$(echo "$writing / $plain" | bc -l)
    read_ratio=$(echo "$reading / $plain" | bc -l)
    write_ratios+=("$write_ratio")
    read_ratios+=("$read_ratio")
    printf 'round %d: split %.3f s, with --pcap %.3f s (x%.2f), --from pcap %.3f s (x%.2f)\n' \
        "$round" "$plain" "$writing" "$write_ratio" "$reading" "$read_ratio"
done

# median and range of the numbers given
summary() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "median x%.2f, range x%.2f to x%.2f\n", m, v[1], v[NR] }'
}
echo "split --pcap / split: $(summary "${write_ratios[@]}")"
echo "split --from pcap / split: $(summary "${read_ratios[@]}")"
