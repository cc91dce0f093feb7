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
# shellcheck source=tools/tests/sent_messages.sh
source "$(dirname "$0")/sent_messages.sh"
demo=$(cd "$(dirname "$0")/../.." && pwd)/scripts/capture-demo.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/dnssd-ipc-socat-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL ($dump): $*" >&2
    exit 1
}

for dump in "-x" "-x -v"; do
    rm -rf "${work:?}"/*
    DNSSD_IPC_SOCAT_DUMP=$dump DNSSD_IPC_DEMO_KEEP=$work bash "$demo"
    # The conversation holds what this test is about.
    grep -Eq '^> .* length=8192 ' "$work/capture.txt" || fail "no request filled a socat chunk"
    grep -Eq '^< .* length=8192 ' "$work/capture.txt" || fail "no reply filled a socat chunk"

    "$tool" split --from socat --input "$work/capture.txt" >"$work/split.txt" || fail "split failed"
    expect_sent_messages "$tool" "$work/split.txt" "$work/client.sent" "$work/listener.sent" "$work"
    for direction in request reply; do
        # Two of them came in one chunk, so they share its timestamp.
        shared=$(awk -v want="$direction" '/^message / && $5 == want { print $9 }' "$work/split.txt" | uniq -d | wc -l)
        [ "$shared" -ge 1 ] || fail "no two ${direction}s came in one chunk"
    done
    echo "ok ($dump): 4 messages each way"
done
