#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dnssd-ipc relay as ratios against its peers, each pair in the same round,
# in turn, ROUNDS rounds, every process pinned to CPUS: round-trip latency
# (p50, p99) against socat ...,fork; -j (JSON lines to a file) against -q at
# 100-byte messages and at 1 MiB messages; and the memory of an idle
# connection, the relay's and socat's (PSS with 1,010 idle connections less
# PSS with 10, over 1,000). Prints each figure's median and range.
#
#   scripts/bench/relay-ratios.sh [TOOL] [LOAD] [ROUNDS] [CPUS]
#       default build/release/tools/dnssd-ipc, build/dev/tools/tests/relay_load, 5, 8,9
#   ONLY=REGEX ...   only the figures whose label matches
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
tool=$(realpath "${1:-$here/build/release/tools/dnssd-ipc}")
load=$(realpath "${2:-$here/build/dev/tools/tests/relay_load}")
rounds=${3:-5}
cpus=${4:-8,9}
for program in "$tool" "$load"; do
    [ -x "$program" ] || { echo "relay-ratios.sh: $program is not built" >&2; exit 2; }
done
command -v socat >/dev/null || { echo "relay-ratios.sh: needs socat" >&2; exit 2; }
ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d "${TMPDIR:-/tmp}/dnssd-ipc-relay-ratios.XXXXXX")
relay_pid=
stop() {
    if [ -n "$relay_pid" ]; then
        pkill -TERM -P "$relay_pid" 2>/dev/null || true
        kill -TERM "$relay_pid" 2>/dev/null || true
        wait "$relay_pid" 2>/dev/null || true
    fi
    relay_pid=
}
trap 'stop; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# start WAY: that relay, pinned, listening at $relay for $daemon: new paths
# each time, as a socat child that is still ending removes its listening path.
start() {
    relay=$work/r.$BASHPID.$RANDOM.sock daemon=$work/d.$BASHPID.$RANDOM.sock
    case $1 in
        quiet) taskset -c "$cpus" "$tool" relay -q --listen "$relay" --connect "$daemon" >/dev/null 2>"$work/err" & ;;
        json) taskset -c "$cpus" "$tool" relay -j --listen "$relay" --connect "$daemon" >"$work/out" 2>"$work/err" & ;;
        socat) taskset -c "$cpus" socat "UNIX-LISTEN:$relay,fork" "UNIX-CONNECT:$daemon" 2>"$work/err" & ;;
    esac
    relay_pid=$!
    local tries=0
    until [ -S "$relay" ]; do
        tries=$((tries + 1))
        [ "$tries" -le 500 ] || { echo "relay-ratios.sh: $1 made no socket" >&2; cat "$work/err" >&2; stop; exit 1; }
        sleep 0.01
    done
}
# run WAY MODE N: relay_load's figures through that relay.
run() {
    start "$1"
    taskset -c "$cpus" "$load" "$2" "$daemon" "$relay" "$3"
    stop
}
# pss WAY COUNT: the relay's PSS in KiB, over its processes, with COUNT idle connections.
pss() {
    start "$1"
    "$load" idle "$daemon" "$relay" "$2" 3 >"$work/idle" &
    local load_pid=$! tries=0 pid total=0 kib
    until grep -q '^ready' "$work/idle"; do
        kill -0 "$load_pid" 2>/dev/null || { echo "relay-ratios.sh: the idle connections failed ($1)" >&2; exit 1; }
        tries=$((tries + 1))
        [ "$tries" -le 6000 ] || { echo "relay-ratios.sh: the idle connections took too long ($1)" >&2; exit 1; }
        sleep 0.01
    done
    for pid in $relay_pid $(pgrep -P "$relay_pid" || true); do
        kib=$(awk '$1 == "Pss:" { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
        total=$((total + ${kib:-0}))
    done
    wait "$load_pid"
    stop
    echo "$total"
}
summary() {
    printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "median %.3f  range %.3f-%.3f", m, v[1], v[NR]}'
}
line() {
    local label=$1
    shift
    printf '%-46s %s  (%s)\n' "$label" "$(summary "$@")" "$*"
}
wanted() { [[ $1 =~ ${ONLY:-.} ]]; }

echo "== $rounds rounds, CPUs $cpus, load $(cut -d' ' -f1-3 /proc/loadavg)"
if wanted latency; then
    p50=() p99=()
    for ((round = 0; round < rounds; round++)); do
        read -r _ _ a50 _ a99 < <(run quiet latency 5000)
        read -r _ _ b50 _ b99 < <(run socat latency 5000)
        p50+=("$(echo "$a50 $b50" | awk '{printf "%.3f", $1 / $2}')")
        p99+=("$(echo "$a99 $b99" | awk '{printf "%.3f", $1 / $2}')")
    done
    line "latency p50, relay -q / socat" "${p50[@]}"
    line "latency p99, relay -q / socat" "${p99[@]}"
fi
if wanted small; then
    values=()
    for ((round = 0; round < rounds; round++)); do
        a=$(run json small 200000 | awk '{print $2}')
        b=$(run quiet small 200000 | awk '{print $2}')
        values+=("$(echo "$a $b" | awk '{printf "%.3f", $1 / $2}')")
    done
    line "100-byte messages/s, relay -j / -q" "${values[@]}"
fi
if wanted large; then
    values=()
    for ((round = 0; round < rounds; round++)); do
        a=$(run json throughput 256 | awk '{print $2}')
        b=$(run quiet throughput 256 | awk '{print $2}')
        values+=("$(echo "$a $b" | awk '{printf "%.3f", $1 / $2}')")
    done
    line "1 MiB messages MiB/s, relay -j / -q" "${values[@]}"
fi
if wanted idle; then
    relay=() socat=()
    for ((round = 0; round < rounds; round++)); do
        few=$(pss quiet 10)
        many=$(pss quiet 1010)
        relay+=("$(echo "$few $many" | awk '{printf "%.2f", ($2 - $1) / 1000}')")
        few=$(pss socat 10)
        many=$(pss socat 1010)
        socat+=("$(echo "$few $many" | awk '{printf "%.2f", ($2 - $1) / 1000}')")
    done
    line "KiB PSS an idle connection, relay" "${relay[@]}"
    line "KiB PSS an idle connection, socat ,fork" "${socat[@]}"
fi
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
