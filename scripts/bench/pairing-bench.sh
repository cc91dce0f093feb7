#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What pairing costs `dnssd-ipc split --from socat`: two builds of the tool
# (one without the conversation stage, one with it) read the same capture of
# a client's requests and the daemon's replies, called the same way, output
# to /dev/null, interleaved, ROUNDS rounds on one pinned core. Prints each
# round's seconds and the ratio NEW/OLD, then the median and range of the ratio.
#
#   scripts/bench/pairing-bench.sh OLD_TOOL NEW_TOOL [PAIRS] [ROUNDS]   default 200000 pairs, 5 rounds
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 OLD_TOOL NEW_TOOL [PAIRS] [ROUNDS]" >&2; exit 2; }
old=$1 new=$2 pairs=${3:-200000} rounds=${4:-5}
for program in "$old" "$new"; do
    [ -x "$program" ] || { echo "pairing-bench.sh: no tool at $program" >&2; exit 2; }
done
command -v taskset >/dev/null || { echo "pairing-bench.sh: needs taskset" >&2; exit 2; }
cpu=$(($(nproc) - 1))
work=$(mktemp -d "${TMPDIR:-/tmp}/dnssd-ipc-pairing-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# socat -x chunks: each request (op 6, 12 bytes of body), then its reply
# (op 6, a status and the body back), 64 client_contexts in turn, 0.4 ms apart.
python3 - "$pairs" >"$work/capture.txt" <<'PY'
import struct, sys
pairs = int(sys.argv[1])
out = sys.stdout
offsets = [0, 0]
def chunk(direction, t, data):
    side = 0 if direction == ">" else 1
    start = offsets[side]
    offsets[side] += len(data)
    seconds = 1798899965 + t
    whole = int(seconds)
    micro = int(round((seconds - whole) * 1e6))
    import time
    stamp = time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(whole)) + ".%06d" % micro
    out.write("%s %s  length=%d from=%d to=%d\n" % (direction, stamp, len(data), start, start + len(data) - 1))
    out.write(" " + " ".join("%02x" % b for b in data) + "\n--\n")
for i in range(pairs):
    context = b"ctx-%04d" % (i % 64)
    body = struct.pack(">II", 0, 0) + b"_ipp\0tcp\0"[:4] + b"\0\0\0\0"
    request = struct.pack(">IIII", 1, len(body), 0, 6) + context + struct.pack(">I", 0) + body
    reply_body = struct.pack(">II", 0, len(body)) + body
    reply = struct.pack(">IIII", 1, len(reply_body), 0, 6) + context + struct.pack(">I", 0) + reply_body
    chunk(">", i * 0.001, request)
    chunk("<", i * 0.001 + 0.0004, reply)
PY
echo "capture: $(wc -c <"$work/capture.txt") bytes, $pairs requests and $pairs replies; core $cpu"

run() {
    local start end
    start=$(date +%s.%N)
    TZ=UTC taskset -c "$cpu" "$1" split --from socat --input "$work/capture.txt" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
run "$old" >/dev/null  # warm the page cache
ratios=()
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then
        t_old=$(run "$old")
        t_new=$(run "$new")
    else
        t_new=$(run "$new")
        t_old=$(run "$old")
    fi
    ratio=$(echo "$t_new / $t_old" | bc -l)
    ratios+=("$ratio")
    printf 'round %d: old %.3f s, new %.3f s, new/old %.3f\n' "$round" "$t_old" "$t_new" "$ratio"
done
printf '%s\n' "${ratios[@]}" | sort -g | awk '{ r[NR] = $1 } END {
    m = (NR % 2) ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "new/old: median %.3f, range %.3f to %.3f (%d rounds)\n", m, r[1], r[NR], NR }'
