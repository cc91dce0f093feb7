#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Captures as socat really makes them, read back by `split --from socat`:
# socat -x -v with ,fork relaying two clients one after the other and two at
# once to an echoing stand-in daemon (socat ,fork EXEC:cat); replies that
# come back in the other order, told apart by their client_context; requests
# of two connections at the same offset, a guess that is reported; clients
# served at the same moment, which socat 1.7 writes into one another; the
# capture cut after every line of its last chunk; an excerpt that starts at
# its third chunk; and split reading a capture from a pipe as it grows,
# interrupted. Each connection's messages, each way, must be exactly those
# its client sent and received, which split reads from the bytes themselves.
#
#   socat_fork_test.sh TOOL
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 TOOL" >&2; exit 2; }
if ! command -v socat >/dev/null; then
    echo "socat is not installed (scripts/setup.sh base); skipped"
    exit 77
fi
tool=$1
# shellcheck source=scripts/lib/processes.sh
source "$(dirname "$0")/../../scripts/lib/processes.sh"
start_work fork-test

fail() {
    echo "FAIL ($case): $*" >&2
    exit 1
}

# Messages of three sizes, as a client sends them.
"$tool" encode header:1,auto,0,5,0000000000000000,0 u32:7 str:hello >"$work/small"
"$tool" encode header:1,auto,0,6,0000000000000000,0 str:"a string that spans several socat lines" >"$work/large"
"$tool" encode header:1,auto,0,7,0000000000000000,0 >"$work/empty"

# A client that sends files $3... on the relay's socket, $2 seconds apart,
# and keeps what comes back in $1.received (and what it sent in $1.sent).
client() {
    local name=$1 pause=$2 file
    shift 2
    for file in "$@"; do cat "$work/$file"; done >"$work/$name.sent"
    for file in "$@"; do cat "$work/$file"; sleep "$pause"; done |
        timeout 20 socat - "UNIX-CONNECT:$work/relay.sock" >"$work/$name.received"
}

# Starts the daemon and the relay, runs "$@" (the clients), and stops both;
# the capture is $work/capture.txt.
capture() {
    rm -f "$work"/*.sock
    socat "UNIX-LISTEN:$work/daemon.sock,fork" "EXEC:${daemon:-cat}" &
    pids+=($!)
    wait_for_socket "$work/daemon.sock" || fail "no daemon socket"
    socat -x -v "UNIX-LISTEN:$work/relay.sock,fork" "UNIX-CONNECT:$work/daemon.sock" 2>"$work/capture.txt" &
    pids+=($!)
    wait_for_socket "$work/relay.sock" || fail "no relay socket"
    "$@"
    sleep 0.2  # the relay's last lines
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}

# split's messages of connection $1 in direction $2, renumbered as a stream of
# their own and without connection, direction and time, as split prints them
# from a file of raw bytes.
one_stream() {
    awk -v connection="$1" -v direction="$2" '
        /^message / { keep = ($4 == connection && $5 == direction)
                      if (keep) printf "message %d  offset %s\n", ++n, $7; next }
        keep { print }'
}

# Connection $1 of split's output $2 holds what client $3 sent and received.
check_connection() {
    local direction file
    for direction in request reply; do
        if [ "$direction" = request ]; then file=$work/$3.sent; else file=$work/$3.received; fi
        "$tool" split -i "$file" >"$work/expected" || fail "split of $file failed"
        one_stream "$1" "$direction" <"$2" >"$work/actual"
        [ -s "$work/expected" ] || fail "$3 has no $direction"
        diff -u "$work/expected" "$work/actual" >&2 || fail "connection $1 ($3): its ${direction}s differ"
    done
}

case=sequential
capture eval 'client first 0.2 small large empty; client second 0.2 large small'
"$tool" split --from socat -i "$work/capture.txt" >"$work/split.txt" || fail "split failed"
check_connection 1 "$work/split.txt" first
check_connection 2 "$work/split.txt" second
[ "$(grep -c '^message ' "$work/split.txt")" -eq 10 ] || fail "not 10 messages"
cp "$work/capture.txt" "$work/sequential.txt"
for file in sent received; do cp "$work/second.$file" "$work/sequential-second.$file"; done
echo "ok ($case)"

case=concurrent
together() {
    client first 0.4 small large &
    local first=$!
    sleep 0.2
    client second 0.4 large empty small
    wait "$first"
}
capture together
"$tool" split --from socat -i "$work/capture.txt" >"$work/split.txt" || fail "split failed"
# The chunks of the two connections interleave.
first_connection_ends=$(grep -n '^message .* connection 1 ' "$work/split.txt" | tail -1 | cut -d: -f1)
second_connection_starts=$(grep -n '^message .* connection 2 ' "$work/split.txt" | head -1 | cut -d: -f1)
[ "$second_connection_starts" -lt "$first_connection_ends" ] || fail "the connections did not overlap"
check_connection 1 "$work/split.txt" first
check_connection 2 "$work/split.txt" second
echo "ok ($case)"

# Two requests with their own client_context, and a daemon that answers the
# first (op 5) a second late: the replies come back in the other order, at
# from=0 both, and each goes to the connection whose request it names.
"$tool" encode header:1,auto,0,5,00000000000000a1,0 >"$work/a-request"
"$tool" encode header:1,auto,0,6,00000000000000b2,0 >"$work/b-request"
cat >"$work/slow-echo.sh" <<'EOF'
request=$(mktemp)
head -c 28 >"$request"
# The op is the header's fourth word: its last byte is at offset 15.
[ "$(od -An -tu1 -j15 -N1 "$request" | tr -d ' ')" = 5 ] && sleep 1
cat "$request"
rm -f "$request"
exec cat
EOF
case=reordered-replies
reordered() {
    client a 1.5 a-request &
    local a=$!
    sleep 0.3
    client b 0.5 b-request
    wait "$a"
}
daemon="sh $work/slow-echo.sh" capture reordered
"$tool" split --from socat -i "$work/capture.txt" >"$work/split.txt" 2>"$work/err.txt" ||
    fail "split failed: $(cat "$work/err.txt")"
[ "$(grep '^message .* reply ' "$work/split.txt" | head -1 | awk '{ print $4 }')" = 2 ] ||
    fail "the second connection's reply did not come first"
check_connection 1 "$work/split.txt" a
check_connection 2 "$work/split.txt" b
echo "ok ($case)"

# Each client sends two requests of one size, the second after the other's
# first: when it comes, both connections' requests have reached from=28.
case=same-offset
same_offset() {
    client a 0.8 a-request a-request &
    local a=$!
    sleep 0.4
    client b 0.8 b-request b-request
    wait "$a"
}
capture same_offset
status=0
"$tool" split --from socat -i "$work/capture.txt" >"$work/split.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 1 ] || fail "status $status: $(cat "$work/err.txt")"
grep -q '^dnssd-ipc: ambiguous socat capture: line [0-9]*, column 1: connections 1 and 2 could each take this chunk (the requests of each have reached from=28)' \
    "$work/err.txt" || fail "$(cat "$work/err.txt")"
echo "ok ($case)"

# Four clients at the same moment, each a message of a few kilobytes: socat
# 1.7 writes their dumps into one another inside lines, which is said once.
# (A socat that writes whole lines leaves nothing of the kind to report.)
case=interleaved
"$tool" encode header:1,auto,0,6,0000000000000000,0 "str:$(printf 'x%.0s' $(seq 3000))" >"$work/huge"
at_once() {
    local i clients=()
    for i in 1 2 3 4; do
        client "huge$i" 0.5 huge &
        clients+=($!)
    done
    wait "${clients[@]}"
}
capture at_once
status=0
"$tool" split --from socat -i "$work/capture.txt" >"$work/split.txt" 2>"$work/err.txt" || status=$?
# shellcheck disable=SC2016 # the backquotes are the message's own
said=$(grep -c 'socat wrote connections served at once into one another; capture them with `dnssd-ipc relay` or strace$' \
    "$work/err.txt" || true)
[ "$said" -le 1 ] || fail "said $said times"
if grep -qE '.[<>] [0-9]{4}/[0-9]{2}/[0-9]{2} ' "$work/capture.txt"; then
    [ "$said" -eq 1 ] || fail "a chunk line inside another line, and not said: $(head -5 "$work/err.txt")"
fi
if [ "$said" -eq 1 ]; then
    [ "$status" -eq 1 ] || fail "status $status"
    if grep -v 'served at once' "$work/err.txt" | grep -q 'socat capture'; then
        fail "more than one problem of the capture's lines: $(head -5 "$work/err.txt")"
    fi
    echo "ok ($case)"
else
    echo "ok ($case: this socat wrote its dumps whole)"
fi

# Cut after each line of the last chunk (as a capture is while socat runs):
# every message before the cut is printed, in order, then what the cut
# chunk lacks, naming its line.
case=cut
full=$work/sequential.txt
"$tool" split --from socat -i "$full" >"$work/full.txt"
last_chunk=$(grep -n '^[<>] ' "$full" | tail -1 | cut -d: -f1)
total=$(wc -l <"$full")
[ "$(tail -n 1 "$full")" = "--" ] || fail "the capture does not end with socat's '--'"
previous=0
for ((lines = last_chunk; lines < total; lines++)); do
    head -n "$lines" "$full" >"$work/cut.txt"
    status=0
    "$tool" split --from socat -i "$work/cut.txt" >"$work/out.txt" 2>"$work/err.txt" || status=$?
    if [ "$lines" -ge $((total - 1)) ]; then
        # Only the "--" after the chunk's hex is missing.
        [ "$status" -eq 0 ] || fail "cut after the whole chunk (line $lines): status $status"
    else
        [ "$status" -eq 1 ] || fail "cut after line $lines: status $status"
        grep -q "line $last_chunk, column 1: the chunk says length=[0-9]* but the capture ends after [0-9]* bytes: it lacks" \
            "$work/err.txt" || fail "cut after line $lines: $(cat "$work/err.txt")"
    fi
    cmp -s "$work/out.txt" <(head -c "$(wc -c <"$work/out.txt")" "$work/full.txt") ||
        fail "cut after line $lines: the output is not the start of the whole capture's"
    count=$(grep -c '^message ' "$work/out.txt" || true)
    [ "$count" -ge "$previous" ] || fail "cut after line $lines: fewer messages than a shorter cut"
    previous=$count
done
[ "$previous" -ge 9 ] || fail "the messages before the last chunk's were not all printed"
echo "ok ($case)"

# An excerpt from the third chunk on: each direction starts mid-stream, and is
# read from its first chunk whose header frames consistently.
case=excerpt
third=$(grep -n '^[<>] ' "$full" | sed -n 3p | cut -d: -f1)
tail -n "+$third" "$full" >"$work/excerpt.txt"
status=0
"$tool" split --from socat -i "$work/excerpt.txt" >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ "$status" -eq 1 ] || fail "status $status"
grep -q 'connection 1 request: the bytes before offset 38 are missing' "$work/err.txt" || fail "$(cat "$work/err.txt")"
grep -q 'connection 1 reply: the bytes before offset 38 are missing' "$work/err.txt" || fail "$(cat "$work/err.txt")"
# What is left of the first connection: its second and third messages each way.
one_stream 1 request <"$work/out.txt" | grep -c '^message ' | grep -qx 2 || fail "not 2 requests"
one_stream 1 reply <"$work/out.txt" | grep -c '^message ' | grep -qx 2 || fail "not 2 replies"
check_connection 2 "$work/out.txt" sequential-second
echo "ok ($case)"

# Live: a capture written into a pipe a chunk at a time. Each message is
# printed as soon as its chunk is read; SIGINT ends split with status 130,
# after what was complete.
case=live
mkfifo "$work/in" "$work/out"
"$tool" split --from socat -i "$work/in" >"$work/out" 2>"$work/err.txt" &
split_pid=$!
pids+=("$split_pid")
# In the order split opens them, or both sides wait for each other.
exec 4<"$work/out"
exec 3>"$work/in"
chunk_lines=$(grep -n '^[<>] ' "$full" | sed -n 3p | cut -d: -f1)
head -n "$((chunk_lines - 1))" "$full" >&3  # the first two chunks: a request and its reply
for want in "message 1 " "message 2 "; do
    line=''
    while [[ $line != "$want"* ]]; do
        IFS= read -r -t 10 -u 4 line || fail "no '$want' while the capture is still open"
    done
done
# interrupt PID: sends SIGINT and sets |status| to the exit status it causes.
interrupt() {
    kill -INT "$1"
    status=0
    wait "$1" || status=$?
    pids=()
}

# Half of the third chunk, then the interrupt.
sed -n "${chunk_lines},$((chunk_lines + 1))p" "$full" >&3
sleep 0.3
interrupt "$split_pid"
exec 3>&-
rest=$(cat <&4)
exec 4<&-
[ "$status" -eq 130 ] || fail "status $status after SIGINT, not 130"
[[ $rest != *'message 3 '* ]] || fail "an incomplete message was printed"
echo "ok ($case)"

# decode, interrupted while its input is still open: the fields that arrived
# are printed, and the status is 130.
case=decode-interrupted
mkfifo "$work/decode-in"
"$tool" decode header u32 str -i "$work/decode-in" >"$work/decoded.txt" 2>"$work/err.txt" &
decode_pid=$!
pids+=("$decode_pid")
exec 3>"$work/decode-in"
head -c 32 "$work/small" >&3
sleep 0.5
interrupt "$decode_pid"
exec 3>&-
[ "$status" -eq 130 ] || fail "status $status after SIGINT, not 130"
grep -q '^2  28  u32     7$' "$work/decoded.txt" || fail "the fields that arrived were not printed: $(cat "$work/decoded.txt")"
echo "ok ($case)"
