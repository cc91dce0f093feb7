#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Watches a conversation on a Unix socket: the example daemon listens in a
# temporary directory, and the example client talks to it through a relay.
# The relay is the tool's own (`dnssd-ipc relay`, which prints each message
# as it passes and saves both streams), or `socat -x`, whose dump `dnssd-ipc
# split --from socat` decodes afterwards.
# Messages are read by their layouts in examples/layouts.
#
#   scripts/capture-demo.sh [BUILD_DIR]     default build/dev, built first if missing
#
# DNSSD_IPC_TOOL, DNSSD_IPC_LISTENER, DNSSD_IPC_CLIENT
#                        the programs, when not those of BUILD_DIR
# DNSSD_IPC_DEMO_RELAY   dnssd-ipc (the default) or socat
# DNSSD_IPC_SOCAT_DUMP   socat's dump options (default -x; -x -v works too)
# DNSSD_IPC_DEMO_KEEP    a directory that receives client.sent and
#                        listener.sent (the bytes each side wrote) and
#                        capture.txt (socat's dump) or relay.txt and saved/
#                        (the relay's output and streams), and nothing is
#                        printed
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
via=${DNSSD_IPC_DEMO_RELAY:-dnssd-ipc}
case $via in
    dnssd-ipc) ;;
    socat) command -v socat >/dev/null || { echo "capture-demo.sh: socat is not installed (scripts/setup.sh base)" >&2; exit 1; } ;;
    *) echo "capture-demo.sh: DNSSD_IPC_DEMO_RELAY is dnssd-ipc or socat, not '$via'" >&2; exit 2 ;;
esac
read -r -a dump <<<"${DNSSD_IPC_SOCAT_DUMP:--x}"

# shellcheck source=scripts/lib/processes.sh
source "$here/scripts/lib/processes.sh"
start_work demo

"$listener" "$work/daemon.sock" "$work/listener.sent" &
pids+=($!)
wait_for_socket "$work/daemon.sock" "${pids[0]}" ipc_listener
if [ "$via" = socat ]; then
    socat "${dump[@]}" "UNIX-LISTEN:$work/relay.sock" "UNIX-CONNECT:$work/daemon.sock" 2>"$work/capture.txt" &
else
    "$tool" relay --listen "$work/relay.sock" --connect "$work/daemon.sock" --save "$work/saved" \
        --layouts "$here/examples/layouts" --max-bytes 32 \
        >"$work/relay.txt" 2>"$work/relay.err" &
fi
pids+=($!)
wait_for_socket "$work/relay.sock" "${pids[1]}" "$via"

replies=$(timeout 20 "$client" "$work/relay.sock" "$work/client.sent")
# The daemon, and socat, exit when the connection closes; dnssd-ipc relay serves
# the next client until it is told to stop.
[ "$via" = socat ] || kill -TERM "${pids[1]}"
wait_for_exit "${pids[1]}" "$via"
wait_for_exit "${pids[0]}" ipc_listener
pids=()

if [ -n "${DNSSD_IPC_DEMO_KEEP:-}" ]; then
    cp "$work/client.sent" "$work/listener.sent" "$DNSSD_IPC_DEMO_KEEP/"
    if [ "$via" = socat ]; then
        cp "$work/capture.txt" "$DNSSD_IPC_DEMO_KEEP/"
    else
        cp -r "$work/relay.txt" "$work/saved" "$DNSSD_IPC_DEMO_KEEP/"
    fi
    exit 0
fi

# Long blocks are cut after four lines here; the tool prints them whole.
elide() {
    awk '/^(message |connection |dnssd-ipc: )/ { lines = 0; print; next }
         /^[0-9]/ { lines = 0 } { lines++ }
         lines == 5 { print "   ..." } lines >= 5 { next } { print }'
}
echo "== the client's replies"
echo "$replies"
if [ "$via" = dnssd-ipc ]; then
    echo "== dnssd-ipc relay printed, as the messages passed:"
    elide <"$work/relay.txt"
    echo "== the replies it saved, read back: dnssd-ipc split --direction reply -i saved/1.reply"
    "$tool" split --layouts "$here/examples/layouts" --direction reply --max-bytes 32 \
        --input "$work/saved/1.reply" | elide
    exit 0
fi
echo "== socat ${dump[*]} printed $(grep -c '^[<>] ' "$work/capture.txt") chunks; their first lines:"
grep '^[<>] ' "$work/capture.txt"
echo "== dnssd-ipc split --from socat --layouts examples/layouts"
"$tool" split --from socat --layouts "$here/examples/layouts" --max-bytes 32 --input "$work/capture.txt" | elide
