# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the scripts and tests that run the examples, socat or strace:
# `start_work NAME` makes a temporary directory, $work, and on exit (or
# SIGINT, SIGTERM) ends every process whose id is in $pids and removes it;
# wait_for_exit and wait_for_socket wait, boundedly, for what processes do.

cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}

start_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/dnssd-ipc-$1.XXXXXX")
    pids=()
    trap cleanup EXIT
    trap 'exit 130' INT TERM
}

# Waits up to ten seconds for process |$1| (named |$2|) to end; returns 1,
# saying why, when it does not or when it failed.
wait_for_exit() {
    local tries=0
    while kill -0 "$1" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -le 200 ] || { echo "${0##*/}: $2 did not exit" >&2; return 1; }
        sleep 0.05
    done
    wait "$1" || { echo "${0##*/}: $2 failed" >&2; return 1; }
}

# Waits up to ten seconds for the socket |$1|, made by process |$2| (named
# |$3|) when given; returns 1, saying why, when it does not come.
wait_for_socket() {
    local tries=0
    until [ -S "$1" ]; do
        if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then
            echo "${0##*/}: ${3:-process $2} exited before making $1" >&2
            return 1
        fi
        tries=$((tries + 1))
        [ "$tries" -le 200 ] || { echo "${0##*/}: no socket $1" >&2; return 1; }
        sleep 0.05
    done
}
