#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# pcap files under the real tshark. The examples' conversation goes through
# dnssd-ipc relay --pcap, through socat -x and through strace, the last two
# written by split --pcap. For each file, tshark with the dissector that
# `dnssd-ipc dissector` writes must show every message with the connection,
# direction, op, context, layout and named fields that the tool's JSON
# gives (relay -j, split -j), compared field by field; a display filter on
# a named field must select the messages that have it; each reply must be
# paired with the request the tool pairs it with (the latest earlier
# request of its connection and context). split --from pcap must give back
# split -j's messages exactly, and the relay's; a cut file is reported, and
# the messages before the cut are all read. A malformed message and a
# stream that ends inside a message show as expert info, with the tool's
# own words; so does a reply whose op is not its request's. Record data is
# shown as hex with its type.
#
#   pcap_tshark_test.sh TOOL LISTENER CLIENT LAYOUTS
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 TOOL LISTENER CLIENT LAYOUTS" >&2; exit 2; }
tool=$1 listener=$2 client=$3 layouts=$4
if ! command -v tshark >/dev/null; then
    echo "tshark is not installed (scripts/setup.sh base); skipped"
    exit 77
fi
if ! command -v jq >/dev/null; then
    echo "jq is not installed (scripts/setup.sh base); skipped"
    exit 77
fi
# LeakSanitizer cannot run in a traced process (the sanitizer builds'
# examples); the tool's own leaks are checked by its other tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
here=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/lib/processes.sh
source "$here/scripts/lib/processes.sh"
start_work pcap-test
# tshark keeps its profile under HOME; the test's is its own, and empty.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"

case_name=
fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

"$tool" dissector --layouts "$layouts" >"$work/dnssd_ipc.lua" || fail "dissector failed"

# The layouts' fields, one "LAYOUT FIELD KIND" a line.
awk '!/^[[:space:]]*(#|$)/ { sub(/#.*/, ""); for (i = 4; i <= NF; i++) { split($i, f, "="); print $3, f[1], f[2] } }' \
    "$layouts" >"$work/fields"
tshark_fields=()
while read -r layout field kind; do
    case $kind in
        txt*) tshark_fields+=(-e "dnssd_ipc.$layout.$field.string") ;;
        *) tshark_fields+=(-e "dnssd_ipc.$layout.$field") ;;
    esac
done <"$work/fields"

tshark_run() {
    tshark -2 -X "lua_script:$work/dnssd_ipc.lua" "$@" 2>"$work/tshark.err" ||
        fail "tshark failed: $(cat "$work/tshark.err")"
    if grep -qi 'lua' "$work/tshark.err"; then
        fail "the dissector failed in tshark: $(cat "$work/tshark.err")"
    fi
}

# The messages of the tool's JSON ($1: an array from split -j, or the
# relay's lines), one a line: connection, direction, op, context, layout,
# then NAME=VALUE for each named field, tab-separated; TXT strings joined by |.
messages_of_json() {
    jq -r '(if type == "array" then .[] else . end) | select(has("index"))
        | [(.connection | tostring), .direction, (.header.op | tostring), .header.client_context, (.layout // "")]
          + [.fields[]? | .name + "=" + (if .kind | startswith("txt") then (.value | join("|"))
                                        else (.value | tostring) end)]
        | join("\t")' "$1"
}

# The same lines from tshark over the pcap file $1, with each message's frame
# number first.
messages_of_pcap() {
    tshark_run -r "$1" -Y 'dnssd_ipc.record == 1' -T fields -E occurrence=a -E 'aggregator=|' \
        -e frame.number -e dnssd_ipc.connection -e dnssd_ipc.direction -e dnssd_ipc.op -e dnssd_ipc.client_context \
        -e dnssd_ipc.layout "${tshark_fields[@]}" >"$work/tshark.tsv"
    awk -v FS='\t' 'NR == FNR { split($0, words, " "); name[FNR + 6] = words[2]; next }
        { line = $1 "\t" $2 "\t" ($3 == 0 ? "request" : "reply") "\t" $4 "\t" $5 "\t" $6
          for (i = 7; i <= NF; i++) if ($i != "") line = line "\t" name[i] "=" $i
          print line }' "$work/fields" "$work/tshark.tsv"
}

# Checks the pcap file $1 against the tool's JSON $2.
check_pcap() {
    local pcap=$1 json=$2
    messages_of_json "$json" >"$work/expected"
    [ -s "$work/expected" ] || fail "the tool showed no messages"
    messages_of_pcap "$pcap" >"$work/shown"
    cut -f 2- "$work/shown" >"$work/shown.fields"
    # An empty value is shown by the tool as NAME=, and by tshark as nothing.
    awk -v FS='\t' -v OFS='\t' '{ line = $1; for (i = 2; i <= NF; i++) if ($i !~ /^[A-Za-z_][A-Za-z0-9_.-]*=$/) line = line OFS $i
        print line }' "$work/expected" >"$work/expected.fields"
    diff "$work/expected.fields" "$work/shown.fields" >"$work/diff" ||
        fail "tshark shows other messages than the tool: $(head -c 2000 "$work/diff")"

    # A display filter on a named field selects the messages that have it.
    tshark_run -r "$pcap" -Y 'dnssd_ipc.register.port == 631' -T fields -e frame.number >"$work/filtered"
    grep -c $'\tregister\t.*\tport=631' "$work/expected" >"$work/count" || true
    if [ "$(cat "$work/count")" -lt 1 ] || [ "$(wc -l <"$work/filtered")" -ne "$(cat "$work/count")" ]; then
        fail "dnssd_ipc.register.port == 631 selected $(wc -l <"$work/filtered") packets, not $(cat "$work/count")"
    fi

    # Each reply is paired with the latest earlier request of its connection
    # and context, as message numbers (the order of the messages).
    awk -F'\t' '{ key = $1 "/" $4 } $2 == "request" { latest[key] = NR }
        $2 == "reply" { print NR, (key in latest ? latest[key] : "none") }' "$work/expected" >"$work/pairs.expected"
    tshark_run -r "$pcap" -Y 'dnssd_ipc.record == 1 && dnssd_ipc.direction == 1' -T fields -e frame.number \
        -e dnssd_ipc.request_in -e dnssd_ipc.response_time >"$work/replies"
    awk 'NR == FNR { ordinal[$1] = FNR; next }
        { print ordinal[$1], ($2 == "" ? "none" : ordinal[$2]) }' "$work/shown" "$work/replies" >"$work/pairs.shown"
    diff "$work/pairs.expected" "$work/pairs.shown" >"$work/diff" ||
        fail "tshark pairs replies otherwise than the tool: $(cat "$work/diff")"
    awk -F'\t' '$2 != "" && $3 == "" { bad = 1 } END { exit bad }' "$work/replies" ||
        fail "a paired reply without its response time"
    tshark_run -r "$pcap" -Y 'dnssd_ipc.response_in' -T fields -e frame.number >"$work/answered"
    [ -s "$work/answered" ] || fail "no request has its dnssd_ipc.response_in"
}

# Round trip: split --from pcap gives back the messages of $2 (JSON lines
# or an array) exactly.
check_round_trip() {
    local pcap=$1 json=$2
    "$tool" split --from pcap --layouts "$layouts" -j --input "$pcap" >"$work/again.json" 2>"$work/again.err" ||
        fail "split --from pcap failed: $(cat "$work/again.err")"
    jq -c '(if type == "array" then .[] else . end) | del(.event)' "$json" >"$work/before"
    jq -c '.[]' "$work/again.json" | grep -v '"event":"\(open\|close\)"' >"$work/after"
    grep -v '^{"connection":[0-9]*,"time"' "$work/before" >"$work/before.events" || true
    diff "$work/before.events" "$work/after" >"$work/diff" ||
        fail "split --from pcap gives other events: $(head -c 2000 "$work/diff")"
}

# 1. Through the relay, with --pcap and -j.
case_name=relay
"$listener" "$work/daemon.sock" "$work/listener.sent" &
pids+=($!)
wait_for_socket "$work/daemon.sock" "${pids[0]}" ipc_listener || fail "the daemon made no socket"
"$tool" relay --listen "$work/relay.sock" --connect "$work/daemon.sock" --layouts "$layouts" -j \
    --pcap "$work/relay.pcap" >"$work/relay.json" 2>"$work/relay.err" &
relay=$!
pids+=("$relay")
wait_for_socket "$work/relay.sock" "$relay" "dnssd-ipc relay" || fail "the relay made no socket"
timeout 20 "$client" "$work/relay.sock" "$work/client.sent" >/dev/null || fail "the client failed"
wait_for_exit "${pids[0]}" ipc_listener || fail "the daemon did not end well"
# Each packet was flushed as it passed: the file is read while the relay runs.
tries=0
until [ "$(tshark -r "$work/relay.pcap" -X "lua_script:$work/dnssd_ipc.lua" -Y 'dnssd_ipc.record == 5' \
        -T fields -e frame.number 2>/dev/null | wc -l)" -ge 1 ]; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "the running relay's pcap file never showed the connection's close"
    sleep 0.05
done
kill -TERM "$relay"
wait_for_exit "$relay" "dnssd-ipc relay" || fail "the relay did not end well: $(cat "$work/relay.err")"
pids=()
check_pcap "$work/relay.pcap" "$work/relay.json"
jq -c 'select(.event == "message" or .event == "problem")' "$work/relay.json" >"$work/relay.events"
check_round_trip "$work/relay.pcap" "$work/relay.events"
echo "ok (relay): $(wc -l <"$work/expected") messages"

# 2. A socat -x capture through split --pcap.
case_name=socat
if command -v socat >/dev/null; then
    mkdir "$work/socat"
    DNSSD_IPC_TOOL=$tool DNSSD_IPC_LISTENER=$listener DNSSD_IPC_CLIENT=$client DNSSD_IPC_DEMO_RELAY=socat \
        DNSSD_IPC_DEMO_KEEP=$work/socat bash "$here/scripts/capture-demo.sh"
    "$tool" split --from socat --layouts "$layouts" -j --input "$work/socat/capture.txt" \
        --pcap "$work/socat.pcap" >"$work/socat.json" || fail "split --pcap failed"
    check_pcap "$work/socat.pcap" "$work/socat.json"
    check_round_trip "$work/socat.pcap" "$work/socat.json"
    echo "ok (socat): $(wc -l <"$work/expected") messages"

    # A cut file: reported, and every message before the cut is read.
    case_name="cut file"
    size=$(stat -c %s "$work/socat.pcap")
    head -c $((size / 2)) "$work/socat.pcap" >"$work/cut.pcap"
    status=0
    "$tool" split --from pcap --layouts "$layouts" -j --input "$work/cut.pcap" >"$work/cut.json" \
        2>"$work/cut.err" || status=$?
    [ "$status" -eq 1 ] || fail "split of a cut file exited $status, not 1"
    grep -q 'malformed pcap capture: the capture ends inside packet [0-9]*: it has [0-9]* of its [0-9]* bytes' \
        "$work/cut.err" || fail "the cut was not reported: $(cat "$work/cut.err")"
    count=$(jq '[.[] | select(has("index"))] | length' "$work/cut.json")
    # tshark reads the whole packets too, and fails at the cut.
    whole=$({ tshark -r "$work/cut.pcap" -X "lua_script:$work/dnssd_ipc.lua" -Y 'dnssd_ipc.record == 1' \
        -T fields -e frame.number 2>/dev/null || true; } | wc -l)
    if [ "$count" -lt 1 ] || [ "$count" -ne "$whole" ]; then
        fail "$count messages read before the cut, not $whole"
    fi
    jq -c '[.[] | select(has("index"))]' "$work/cut.json" >"$work/cut.messages"
    jq -c "[.[] | select(has(\"index\"))][:$count]" "$work/socat.json" >"$work/whole.messages"
    cmp -s "$work/cut.messages" "$work/whole.messages" || fail "the messages before the cut differ"
    echo "ok (cut file): $count messages before the cut"
else
    echo "socat is not installed (scripts/setup.sh base); the socat capture is skipped"
fi

# 3. The client traced by strace, through split --pcap.
case_name=strace
if command -v strace >/dev/null && strace -o /dev/null true 2>/dev/null; then
    "$listener" "$work/daemon.sock" "$work/listener.sent" &
    pids=($!)
    wait_for_socket "$work/daemon.sock" "${pids[0]}" ipc_listener || fail "the daemon made no socket"
    timeout 20 strace -f -tt -xx -s 65536 -yy -o "$work/trace" "$client" "$work/daemon.sock" \
        "$work/client.sent" >/dev/null || fail "the client failed"
    wait_for_exit "${pids[0]}" ipc_listener || fail "the daemon did not end well"
    pids=()
    "$tool" split --from strace --layouts "$layouts" -j --input "$work/trace" --pcap "$work/strace.pcap" \
        >"$work/strace.json" || fail "split --pcap failed"
    check_pcap "$work/strace.pcap" "$work/strace.json"
    check_round_trip "$work/strace.pcap" "$work/strace.json"
    echo "ok (strace): $(wc -l <"$work/expected") messages"
else
    echo "strace cannot trace here (not installed, or ptrace is not permitted); the strace capture is skipped"
fi

# 4. Problems: a body too short for its layout, and a stream that ends
# inside a message, are expert info in the tool's words.
case_name=problems
{
    "$tool" encode header:1,auto,0,5,6374782d30303031,0 u32:0
    "$tool" encode header:1,40,0,6,6374782d30303032,0 u32:0
} >"$work/bad.bin"
status=0
"$tool" split --layouts "$layouts" --input "$work/bad.bin" --pcap "$work/bad.pcap" >/dev/null 2>"$work/bad.err" ||
    status=$?
[ "$status" -eq 1 ] || fail "split of the malformed messages exited $status, not 1"
tshark_run -r "$work/bad.pcap" -T fields -e frame.number -e _ws.expert.severity -e _ws.expert.message \
    >"$work/experts"
for problem in "field 3 (u32) at offset 32: needed 4 bytes, 0 left" "the message at offset 32 is incomplete"; do
    grep -qF "$problem" "$work/bad.err" || fail "the tool did not report '$problem': $(cat "$work/bad.err")"
    grep -qF "$problem" "$work/experts" || fail "tshark shows no expert info '$problem': $(cat "$work/experts")"
done
echo "ok (problems): expert info"

# 5. Record data with its type, and a reply of another op than its request's.
case_name="record data"
printf '%s\n' '8 request query name=str rrtype=u16' \
    '8 reply query_reply rrtype=u16 rdlen=u16 rdata=rdata@rrtype' \
    '9 reply other_reply status=u32' >"$work/query.layouts"
"$tool" dissector --layouts "$work/query.layouts" >"$work/query.lua" || fail "dissector failed"
# A request, and two replies with its context, as socat -x shows them.
"$tool" encode header:1,auto,0,8,0000000000000001,0 str:printer.local. u16:1 >"$work/request.bin"
{
    "$tool" encode header:1,auto,0,8,0000000000000001,0 u16:1 u16:4 rdata:c0000207
    "$tool" encode header:1,auto,0,9,0000000000000001,0 u32:0
} >"$work/replies.bin"
# A chunk of $3's bytes in direction $1 at time $2, as socat -x prints one.
socat_chunk() {
    local size
    size=$(stat -c %s "$3")
    printf '%s %s  length=%d from=0 to=%d\n' "$1" "$2" "$size" "$((size - 1))"
    od -An -v -tx1 "$3"
}
{
    socat_chunk '>' '2027/01/02 10:00:00.000000001' "$work/request.bin"
    socat_chunk '<' '2027/01/02 10:00:00.000000002' "$work/replies.bin"
} >"$work/query.txt"
"$tool" split --from socat --layouts "$work/query.layouts" --input "$work/query.txt" --pcap "$work/query.pcap" \
    >/dev/null || fail "split --pcap failed"
tshark -2 -X "lua_script:$work/query.lua" -r "$work/query.pcap" -Y 'dnssd_ipc.record == 1' -T fields \
    -e frame.number -e dnssd_ipc.query_reply.rdata -e dnssd_ipc.query_reply.rdata.type -e dnssd_ipc.request_in \
    -e _ws.expert.message >"$work/query.tsv" 2>"$work/tshark.err" || fail "tshark failed: $(cat "$work/tshark.err")"
expected=$(printf '1\t\t\t\t\n2\tc0000207\t1\t1\t\n3\t\t\t1\treply op 9 to a request of op 8 (frame 1)')
[ "$(cat "$work/query.tsv")" = "$expected" ] ||
    fail "tshark shows $(cat "$work/query.tsv"), not $expected"
echo "ok (record data): its type, and a reply of another op"
