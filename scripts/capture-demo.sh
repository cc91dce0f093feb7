#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Watches a conversation on a Unix socket: the example daemon listens in a
# temporary directory, `socat -x` relays between it and the example client,
# and `dnssd-ipc split --from socat` decodes what socat printed, each message
# read by its layout in examples/layouts. socat's first address is the side
# the client connects to, so its '>' chunks are the requests.
#
#   scripts/capture-demo.sh [BUILD_DIR]     default build/dev, built first if missing
#
# DNSSD_IPC_TOOL, DNSSD_IPC_LISTENER, DNSSD_IPC_CLIENT
#                        the programs, when not those of BUILD_DIR
# DNSSD_IPC_SOCAT_DUMP   socat's dump options (default -x; -x -v works too)
# DNSSD_IPC_DEMO_KEEP    a directory that receives capture.txt, client.sent
#                        and listener.sent (the bytes each side wrote), and
#                        nothing is printed
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/dev}
tool=${DNSSD_IPC_TOOL:-$build/tools/dnssd-ipc}
listener=${DNSSD_IPC_LISTENER:-$build/examples/ipc_listener}
client=${DNSSD_IPC_CLIENT:-$build/examples/ipc_client}
if [ "$#" -eq 0 ] && [ -z "${DNSSD_IPC_TOOL:-}" ] && [ ! -x "$tool" ]; then
    (cd "$here" && cmake --preset dev >/dev/null && cmake --build --preset dev)
fi
for program in "$tool" "$listener" "$client"; do
    [ -x "$program" ] || { echo "capture-demo.sh: $program is not built" >&2; exit 1; }
done
command -v socat >/dev/null || { echo "capture-demo.sh: socat is not installed (scripts/setup.sh base)" >&2; exit 1; }
read -r -a dump <<<"${DNSSD_IPC_SOCAT_DUMP:--x}"

# shellcheck source=scripts/processes.sh
source "$here/scripts/processes.sh"
start_work demo

"$listener" "$work/daemon.sock" "$work/listener.sent" &
pids+=($!)
wait_for_socket "$work/daemon.sock" "${pids[0]}" ipc_listener
socat "${dump[@]}" "UNIX-LISTEN:$work/relay.sock" "UNIX-CONNECT:$work/daemon.sock" 2>"$work/capture.txt" &
pids+=($!)
wait_for_socket "$work/relay.sock" "${pids[1]}" socat

replies=$(timeout 20 "$client" "$work/relay.sock" "$work/client.sent")
# Both exit when the connection closes.
wait_for_exit "${pids[1]}" socat
wait_for_exit "${pids[0]}" ipc_listener
pids=()

if [ -n "${DNSSD_IPC_DEMO_KEEP:-}" ]; then
    cp "$work/capture.txt" "$work/client.sent" "$work/listener.sent" "$DNSSD_IPC_DEMO_KEEP/"
    exit 0
fi

# Long blocks are cut after four lines here; the tool prints them whole.
elide() {
    awk '/^(message |dnssd-ipc: )/ { lines = 0; print; next }
         /^[0-9]/ { lines = 0 } { lines++ }
         lines == 5 { print "   ..." } lines >= 5 { next } { print }'
}
echo "== the client's replies"
echo "$replies"
echo "== socat ${dump[*]} printed $(grep -c '^[<>] ' "$work/capture.txt") chunks; their first lines:"
grep '^[<>] ' "$work/capture.txt"
echo "== dnssd-ipc split --from socat --layouts examples/layouts"
"$tool" split --from socat --layouts "$here/examples/layouts" --max-bytes 32 --input "$work/capture.txt" | elide
