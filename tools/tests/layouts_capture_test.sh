#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The examples' conversation, captured by a real socat -x between the example
# client and daemon (scripts/capture-demo.sh), read with examples/layouts:
# every request and every reply by the layout of its op and direction, with
# nothing reported, and a registration and its reply with their fields named.
#
# The programs come as scripts/capture-demo.sh takes them: DNSSD_IPC_TOOL,
# DNSSD_IPC_LISTENER and DNSSD_IPC_CLIENT.
set -euo pipefail
command -v socat >/dev/null || { echo "socat is not installed (scripts/setup.sh base); skipped"; exit 77; }
tool=${DNSSD_IPC_TOOL:?the dnssd-ipc program}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/dnssd-ipc-layouts-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

DNSSD_IPC_DEMO_KEEP=$work bash "$root/scripts/capture-demo.sh"
status=0
"$tool" split --from socat --layouts "$root/examples/layouts" --input "$work/capture.txt" \
    >"$work/split.txt" 2>"$work/errors.txt" || status=$?
[ "$status" -eq 0 ] || { cat "$work/errors.txt" >&2; fail "split exited with $status"; }
[ ! -s "$work/errors.txt" ] || { cat "$work/errors.txt" >&2; fail "split reported problems"; }

# Each message line: "message N  connection C DIRECTION  offset M  TIME  layout NAME".
awk '/^message / { print $5, $NF, ($(NF - 1) == "layout") }' "$work/split.txt" >"$work/layouts.txt"
[ "$(wc -l <"$work/layouts.txt")" -eq 8 ] || fail "expected 8 messages, found $(wc -l <"$work/layouts.txt")"
while read -r direction layout named; do
    [ "$named" = 1 ] || fail "a $direction was read without a layout"
    case $direction/$layout in
        request/register | request/browse | request/resolve) ;;
        reply/register_reply | reply/browse_reply | reply/resolve_reply) ;;
        *) fail "a $direction was read by the layout $layout" ;;
    esac
done <"$work/layouts.txt"

# The first registration and its reply, field by field.
first_of() {
    awk -v want="$1" '/^message / { inside = ($NF == want && !done); if (inside) done = 1; next } inside' \
        "$work/split.txt"
}
register=$(first_of register)
for field in 'name="Living Room Printer"' 'type="_ipp._tcp"' 'port=631' 'txt="txtvers=1"'; do
    grep -qF -- "$field" <<<"$register" || fail "the registration lacks $field: $register"
done
reply=$(first_of register_reply)
for field in 'status=0' 'echo_length=60' 'echo=0000000000000000'; do
    grep -qF -- "$field" <<<"$reply" || fail "the registration's reply lacks $field: $reply"
done
# Each reply paired with the request its client matched it to, timed by
# socat's clock, and split's JSON as its schema says.
python=${DNSSD_IPC_TEST_PYTHON:-python3}
"$tool" split --from socat -j --layouts "$root/examples/layouts" --input "$work/capture.txt" >"$work/split.json"
"$python" "$root/tools/tests/validate_json.py" "$root/schemas" split "$work/split.json" || fail "split's JSON"
"$python" "$root/tools/tests/check_pairing.py" "$work/split.json" "$work/client.out" timed || fail "the pairing"
grep -q '^message .* reply .*  reply to message [0-9]*, [0-9.]* ms  layout ' "$work/split.txt" ||
    fail "no reply names its request: $(cat "$work/split.txt")"
echo "ok: 4 requests and 4 replies, each read by its own layout and paired"
