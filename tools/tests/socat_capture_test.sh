#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A real conversation through a real socat: scripts/capture-demo.sh runs the
# example client and daemon with socat -x (then -x -v) between them, and
# `split --from socat` must give back, per direction and in order, exactly
# the messages each side wrote, which split reads from the bytes it wrote.
#
#   socat_capture_test.sh TOOL LISTENER CLIENT
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 TOOL LISTENER CLIENT" >&2; exit 2; }
if ! command -v socat >/dev/null; then
    echo "socat is not installed (scripts/setup.sh base); skipped"
    exit 77
fi
export DNSSD_IPC_TOOL=$1 DNSSD_IPC_LISTENER=$2 DNSSD_IPC_CLIENT=$3 DNSSD_IPC_DEMO_RELAY=socat
tool=$1
demo=$(cd "$(dirname "$0")/../.." && pwd)/scripts/capture-demo.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/dnssd-ipc-socat-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL ($dump): $*" >&2
    exit 1
}

# The entries of direction |$1| in split's text, numbered from 1 as a
# stream of their own, without direction and timestamp.
one_direction() {
    awk -v want="$1" '
        /^message / { keep = ($5 == want); if (keep) printf "message %d  offset %s\n", ++n, $7; next }
        keep { print }'
}

for dump in "-x" "-x -v"; do
    rm -rf "${work:?}"/*
    DNSSD_IPC_SOCAT_DUMP=$dump DNSSD_IPC_DEMO_KEEP=$work bash "$demo"
    # The conversation holds what this test is about.
    grep -Eq '^> .* length=8192 ' "$work/capture.txt" || fail "no request filled a socat chunk"
    grep -Eq '^< .* length=8192 ' "$work/capture.txt" || fail "no reply filled a socat chunk"

    "$tool" split --from socat --input "$work/capture.txt" >"$work/split.txt" || fail "split failed"
    for direction in request reply; do
        if [ "$direction" = request ]; then sent=$work/client.sent; else sent=$work/listener.sent; fi
        "$tool" split --input "$sent" >"$work/expected.txt" || fail "split of what '$direction' sent failed"
        one_direction "$direction" <"$work/split.txt" >"$work/actual.txt"
        count=$(grep -c '^message ' "$work/expected.txt")
        [ "$count" -eq 4 ] || fail "'$direction' sent $count messages, not 4"
        diff -u "$work/expected.txt" "$work/actual.txt" >&2 || fail "'$direction' messages differ from those sent"
        # Two of them came in one chunk, so they share its timestamp.
        shared=$(awk -v want="$direction" '/^message / && $5 == want { print $9 }' "$work/split.txt" | uniq -d | wc -l)
        [ "$shared" -ge 1 ] || fail "no two '$direction' messages came in one chunk"
    done
    echo "ok ($dump): 4 messages each way"
done
