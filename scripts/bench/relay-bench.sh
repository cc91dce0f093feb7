#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dnssd-ipc relay against socat relaying the same traffic, in one run, on
# one machine: throughput with 1 MiB messages, the round-trip latency of
# small requests sent one at a time (p50, p99), and the memory of 1,000 idle
# connections. Each relay runs four ways: dnssd-ipc relay forwarding only
# (-q), decoding and printing JSON lines to a file, socat as
# people run it for many clients (,fork: a process a connection), and socat
# -x dumping to a file. The traffic is tools/tests/relay_load: a stand-in
# daemon that sends every byte back, and the clients that measure.
#
#   scripts/bench/relay-bench.sh [BUILD_DIR]   default build/dev (built with tests)
#
# RELAY_BENCH_MIB     MiB sent for the throughput (default 512; a 64th of it through socat -x)
# RELAY_BENCH_ROUNDS  round trips for the latency (default 20000)
# RELAY_BENCH_IDLE    idle connections (default 1000)
#
# Memory is the sum over the relay's processes of their resident set (RSS)
# and of their proportional share of it (PSS, from /proc/PID/smaps_rollup),
# which counts pages shared between socat's processes once.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build/dev}
tool=$build/tools/dnssd-ipc
load=$build/tools/tests/relay_load
mib=${RELAY_BENCH_MIB:-512}
rounds=${RELAY_BENCH_ROUNDS:-20000}
idle=${RELAY_BENCH_IDLE:-1000}
for program in "$tool" "$load"; do
    [ -x "$program" ] || { echo "relay-bench.sh: $program is not built" >&2; exit 1; }
done
command -v socat >/dev/null || { echo "relay-bench.sh: socat is not installed (scripts/setup.sh base)" >&2; exit 1; }
# Every idle connection takes descriptors in the relay and in relay_load.
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d "${TMPDIR:-/tmp}/dnssd-ipc-relay-bench.XXXXXX")
relay_pid=
cleanup() {
    if [ -n "$relay_pid" ]; then
        pkill -TERM -P "$relay_pid" 2>/dev/null || true
        kill -TERM "$relay_pid" 2>/dev/null || true
        wait "$relay_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start WAY: the relay of that way, listening at $work/r.sock for $work/d.sock.
start() {
    rm -f "$work/r.sock" "$work/d.sock"
    case $1 in
        relay) "$tool" relay -q --listen "$work/r.sock" --connect "$work/d.sock" >/dev/null 2>"$work/err" & ;;
        relay-json) "$tool" relay -j --listen "$work/r.sock" --connect "$work/d.sock" >"$work/out" 2>"$work/err" & ;;
        socat) socat "UNIX-LISTEN:$work/r.sock,fork" "UNIX-CONNECT:$work/d.sock" 2>"$work/err" & ;;
        socat-x) socat -x "UNIX-LISTEN:$work/r.sock,fork" "UNIX-CONNECT:$work/d.sock" 2>"$work/out" & ;;
    esac
    relay_pid=$!
    local tries=0
    until [ -S "$work/r.sock" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 500 ] || { echo "relay-bench.sh: $1 made no socket" >&2; cat "$work/err" >&2; exit 1; }
        sleep 0.01
    done
}

stop() {
    pkill -TERM -P "$relay_pid" 2>/dev/null || true
    kill -TERM "$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
    relay_pid=
}

# The relay's processes: itself and, for socat, the children it forked.
processes() {
    echo "$relay_pid"
    pgrep -P "$relay_pid" || true
}

# memory FIELD: the sum of FIELD (VmRSS in status, Pss in smaps_rollup) in MiB.
memory() {
    local pid total=0 kib file=/proc/PID/status
    [ "$1" = Pss ] && file=/proc/PID/smaps_rollup
    for pid in $(processes); do
        kib=$(awk -v field="$1:" '$1 == field { print $2 }' "${file/PID/$pid}" 2>/dev/null || echo 0)
        total=$((total + ${kib:-0}))
    done
    awk -v kib="$total" 'BEGIN { printf "%.1f", kib / 1024 }'
}

printf '%-11s %12s %9s %9s %14s %14s\n' way 'MiB/s' 'p50 us' 'p99 us' "RSS MiB ($idle)" "PSS MiB ($idle)"
for way in relay relay-json socat socat-x; do
    # socat -x writes its hex dump a few bytes at a time: a small load will do.
    amount=$mib
    [ "$way" = socat-x ] && amount=$(((mib + 63) / 64))
    start "$way"
    throughput=$("$load" throughput "$work/d.sock" "$work/r.sock" "$amount" | awk '{ print $2 }')
    stop
    start "$way"
    read -r _ p50 _ p99 < <("$load" latency "$work/d.sock" "$work/r.sock" "$rounds" | awk '{ print $2, $3, $4, $5 }')
    stop
    start "$way"
    "$load" idle "$work/d.sock" "$work/r.sock" "$idle" 5 >"$work/idle" &
    load_pid=$!
    tries=0
    until grep -q '^ready' "$work/idle"; do
        kill -0 "$load_pid" 2>/dev/null || { echo "relay-bench.sh: the idle connections failed ($way)" >&2; exit 1; }
        tries=$((tries + 1))
        [ "$tries" -le 6000 ] || { echo "relay-bench.sh: the idle connections took too long ($way)" >&2; exit 1; }
        sleep 0.01
    done
    rss=$(memory VmRSS)
    pss=$(memory Pss)
    wait "$load_pid"
    stop
    printf '%-11s %12s %9s %9s %14s %14s\n' "$way" "$throughput" "$p50" "$p99" "$rss" "$pss"
done
