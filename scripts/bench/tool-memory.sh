#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Peak memory of the dnssd-ipc tool on large and endless inputs, from
# /usr/bin/time -v, for each command: decode, split (and any command added
# below with the same measure line).
# Usage: scripts/bench/tool-memory.sh [TOOL] [MIB] [SECONDS]
#        (default build/dev/tools/dnssd-ipc, 256 MiB, 10 s)
# Prints one line a case: the command, its maximum resident set in MiB and
# its exit status. Each run is limited to 8 GiB of address space so that a
# tool that grows without bound fails instead of exhausting the machine; a
# run on an endless input is stopped after SECONDS (exit 124 is that stop,
# and its memory is the peak up to then).
set -uo pipefail
tool=${1:-build/dev/tools/dnssd-ipc}
mib=${2:-256}
seconds=${3:-10}
[ -x "$tool" ] || { echo "tool-memory.sh: no tool at $tool" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "tool-memory.sh: needs /usr/bin/time (Debian package time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bytes=$((mib * 1024 * 1024))
head -c "$bytes" /dev/zero >"$work/zeros"
# A string of $bytes - 1 control bytes (each printed as a four-character
# escape) and its zero byte; hex text of $bytes digits.
{ head -c $((bytes - 1)) /dev/zero | tr '\0' '\1'; printf '\0'; } >"$work/string"
head -c "$bytes" /dev/zero | tr '\0' 0 >"$work/hex"
# $bytes of messages of 64 bytes (a header whose datalen is 36, then the
# body), as raw bytes and as plain hex.
python3 -c '
import sys
message = bytes([0, 0, 0, 1, 0, 0, 0, 36]) + bytes(20) + b"m" * 36
count = int(sys.argv[1]) // len(message)
with open(sys.argv[2], "wb") as out:
    for _ in range(count // 4096):
        out.write(message * 4096)
    out.write(message * (count % 4096))
' "$bytes" "$work/messages"
xxd -p "$work/messages" >"$work/messages.hex"

# measure [-t] LABEL INPUT ARGS...: the tool reads INPUT as a file on
# standard input; with INPUT "|COMMAND" it reads what COMMAND writes, through
# a pipe, of unknown size. With -t (an endless input) the run is stopped after $seconds s.
measure() {
    local stop=()
    if [ "$1" = -t ]; then
        stop=(timeout "$seconds")
        shift
    fi
    local label=$1 input=$2
    shift 2
    local status peak
    if [ "${input#|}" != "$input" ]; then
        (ulimit -v $((8 * 1024 * 1024))
         bash -c "${input#|}" | /usr/bin/time -v -o "$work/time" "${stop[@]}" "$tool" "$@" >/dev/null 2>"$work/err")
    else
        (ulimit -v $((8 * 1024 * 1024))
         /usr/bin/time -v -o "$work/time" "${stop[@]}" "$tool" "$@" <"$input" >/dev/null 2>"$work/err")
    fi
    status=$?
    peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time")
    printf '%-56s %6s MiB  exit %s\n' "$label" "$peak" "$status"
}

measure "decode u32 (${mib} MiB)" "$work/zeros" decode u32
measure "decode rdata:$bytes (${mib} MiB)" "$work/zeros" decode "rdata:$bytes"
measure "decode rdata:$bytes (${mib} MiB, a pipe)" "|cat $work/zeros" decode "rdata:$bytes"
measure "decode str:4294967295 (${mib} MiB string)" "$work/string" decode str:4294967295
measure "decode --json str:4294967295 (${mib} MiB string)" "$work/string" decode --json str:4294967295
measure "decode --hex u32 (${mib} MiB of hex)" "$work/hex" decode --hex u32
measure "decode u16 </dev/zero" /dev/zero decode u16

measure "split (${mib} MiB of 64-byte messages)" "$work/messages" split
measure "split (${mib} MiB of 64-byte messages, a pipe)" "|cat $work/messages" split
measure "split --hex ($((2 * mib)) MiB of their hex)" "$work/messages.hex" split --hex
measure "split --fields rdata (${mib} MiB of 64-byte messages)" "$work/messages" split --fields rdata:36
measure -t "split </dev/zero (endless, ${seconds} s)" /dev/zero split
measure -t "split --hex <endless zero digits (${seconds} s)" "|tr '\\0' 0 </dev/zero" split --hex
