#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A real conversation under the real strace: the example daemon listens in a
# temporary directory, the example client talks to it, strace traces one of
# them in the ways people run it (-f -o FILE, -tt to standard error, -f
# -ttt over a shell, attached with -p), and `split --from strace` must give
# back, per direction and in order, exactly the messages each side wrote,
# which split reads from the bytes it wrote. With -s too small split must
# fail, naming the line and -s. Last, split reads strace's output from a pipe
# and must print a request while the client (socat) still waits to send the
# next one.
#
#   strace_capture_test.sh TOOL LISTENER CLIENT
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 TOOL LISTENER CLIENT" >&2; exit 2; }
tool=$1 listener=$2 client=$3
# shellcheck source=tools/tests/sent_messages.sh
source "$(dirname "$0")/sent_messages.sh"
# --traced is for --from strace only, and names a side.
for arguments in "--from socat --traced daemon" "--traced daemon" "--from strace --traced both"; do
    status=0
    # shellcheck disable=SC2086 # the words of each case
    "$tool" split $arguments --input /dev/null >/dev/null 2>&1 || status=$?
    [ "$status" -eq 2 ] || { echo "FAIL: split $arguments exited $status, not 2" >&2; exit 1; }
done
if ! command -v strace >/dev/null; then
    echo "strace is not installed (scripts/setup.sh base); skipped"
    exit 77
fi
if ! probe=$(strace -o /dev/null true 2>&1); then
    echo "strace cannot trace here (ptrace is not permitted: ${probe%%$'\n'*}); skipped"
    exit 77
fi
# LeakSanitizer cannot run in a traced process (the sanitizer builds'
# examples); the tool's own leaks are checked by its other tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# shellcheck source=scripts/lib/processes.sh
source "$(dirname "$0")/../../scripts/lib/processes.sh"
start_work strace-test

case_name=
fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}

start_listener() {
    "$listener" "$work/daemon.sock" "$work/listener.sent" &
    pids=($!)
    wait_for_socket "$work/daemon.sock" "${pids[0]}" ipc_listener || fail "the daemon made no socket"
}

run_client() {
    timeout 20 "$@" "$client" "$work/daemon.sock" "$work/client.sent" >/dev/null || fail "the client failed"
}

# The conversation with the client run under the command |$@| (strace and
# its options); then the listener has ended.
trace_client() {
    start_listener
    run_client "$@"
    end_listener
}

end_listener() {
    wait_for_exit "${pids[0]}" ipc_listener || fail "the daemon did not end well"
    pids=()
}

# split --from strace of $work/trace, traced side |$1|, against what each side wrote.
check_split() {
    "$tool" split --from strace --traced "$1" --input "$work/trace" >"$work/split.txt" 2>"$work/split.err" ||
        fail "split failed: $(cat "$work/split.err")"
    if grep '^message ' "$work/split.txt" | grep -qv '^message [0-9]*  connection 1 '; then
        fail "messages of a connection other than 1: $(grep '^message ' "$work/split.txt")"
    fi
    expect_sent_messages "$tool" "$work/split.txt" "$work/client.sent" "$work/listener.sent" "$work"
    echo "ok ($case_name): 4 messages each way"
}

trace_options=(-xx -s 65536 -yy)

case_name="client, -f -o FILE"
trace_client strace -f -o "$work/trace" "${trace_options[@]}" -e trace=read,write
grep -Eq "^[0-9]+ +write\\([0-9]+<UNIX-STREAM:" "$work/trace" || fail "no process id before the calls"
check_split client

case_name="client, -tt to standard error, every call"
trace_client strace -tt "${trace_options[@]}" 2>"$work/trace"
grep -Eq '^[0-9:.]+ read\(' "$work/trace" || fail "no time before the calls"
check_split client

case_name="daemon under a shell, -f -ttt to standard error"
# shellcheck disable=SC2016 # the inner shell expands its own arguments
strace -f -ttt "${trace_options[@]}" -e trace=read,write,recvmsg,sendmsg \
    sh -c '"$0" "$1" "$2"; true' "$listener" "$work/daemon.sock" "$work/listener.sent" 2>"$work/trace" &
pids=($!)
wait_for_socket "$work/daemon.sock" "${pids[0]}" "the shell's ipc_listener" || fail "the daemon made no socket"
run_client
end_listener
grep -Eq '^\[pid +[0-9]+\] [0-9]+\.[0-9]+ write\(' "$work/trace" || fail "no [pid N] before the calls"
check_split daemon

case_name="daemon, attached with -p"
start_listener
strace -f "${trace_options[@]}" -o "$work/trace" -p "${pids[0]}" 2>"$work/strace.err" &
pids+=($!)
tries=0
until grep -q 'attached' "$work/strace.err" || ! kill -0 "${pids[1]}" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "strace -p did not attach in ten seconds"
    sleep 0.05
done
if grep -q 'attached' "$work/strace.err"; then
    run_client
    wait_for_exit "${pids[1]}" strace || fail "strace did not end well"
    end_listener
    check_split daemon
elif grep -q 'Operation not permitted' "$work/strace.err"; then
    # Attaching to a process that is not a child can be barred (yama's ptrace_scope).
    echo "skipped ($case_name): $(head -n 1 "$work/strace.err")"
    run_client
    end_listener
else
    fail "strace -p exited: $(cat "$work/strace.err")"
fi

case_name="client, -s too small"
trace_client strace -f -o "$work/trace" -xx -s 64 -yy
if "$tool" split --from strace --input "$work/trace" >/dev/null 2>"$work/split.err"; then
    fail "split succeeded on buffers cut by -s"
fi
grep -Eq '^dnssd-ipc: strace output: line [0-9]+: strace cut .* larger -s' "$work/split.err" ||
    fail "no error naming the line and -s: $(cat "$work/split.err")"
echo "ok ($case_name): $(head -n 1 "$work/split.err")"

case_name="live, through a pipe"
command -v socat >/dev/null || { echo "socat is not installed: the live case is skipped"; exit 0; }
"$tool" encode header:1,auto,0,5,0000000000000000,0 str:first >"$work/first"
"$tool" encode header:1,auto,0,6,0000000000000000,0 str:second >"$work/second"
start_listener
mkfifo "$work/trace.fifo"
"$tool" split --from strace --input "$work/trace.fifo" | cat >"$work/live.txt" &
pids+=($!)
# The second request goes only once split has printed the first.
{
    cat "$work/first"
    tries=0
    until grep -q '^message 1  connection 1 request' "$work/live.txt"; do
        tries=$((tries + 1))
        [ "$tries" -le 200 ] || break
        sleep 0.05
    done
    [ "$tries" -gt 200 ] || touch "$work/printed-live"
    cat "$work/second"
} | timeout 20 strace -f -xx -s 65536 -yy -o "$work/trace.fifo" socat - "UNIX-CONNECT:$work/daemon.sock" >/dev/null
wait_for_exit "${pids[1]}" split || fail "split did not end well"
end_listener
[ -e "$work/printed-live" ] || fail "split printed nothing while the client ran"
[ "$(grep -c '^message [0-9]*  connection 1 request' "$work/live.txt")" -eq 2 ] ||
    fail "not the two requests: $(cat "$work/live.txt")"
echo "ok ($case_name): the first request was printed before the second was sent"
