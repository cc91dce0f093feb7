#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Peak memory of the dnssd-ipc tool on large inputs, from /usr/bin/time -v.
# Usage: scripts/tool-memory.sh [TOOL] [MIB]  (default build/dev/tools/dnssd-ipc, 256)
# Prints one line a case: the command and its maximum resident set in MiB.
# Each run is limited to 8 GiB of address space so that a tool that grows
# without bound fails instead of exhausting the machine.
set -uo pipefail
tool=${1:-build/dev/tools/dnssd-ipc}
mib=${2:-256}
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

# measure LABEL INPUT ARGS...: the tool reads INPUT as a file on standard
# input; with INPUT "|FILE" it reads FILE through a pipe, of unknown size.
measure() {
    local label=$1 input=$2
    shift 2
    local status peak
    if [ "${input#|}" != "$input" ]; then
        (ulimit -v $((8 * 1024 * 1024))
         cat "${input#|}" | /usr/bin/time -v -o "$work/time" "$tool" "$@" >/dev/null 2>"$work/err")
    else
        (ulimit -v $((8 * 1024 * 1024)); /usr/bin/time -v -o "$work/time" "$tool" "$@" <"$input" >/dev/null 2>"$work/err")
    fi
    status=$?
    peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time")
    printf '%-48s %6s MiB  exit %s\n' "$label" "$peak" "$status"
}

measure "decode u32 (${mib} MiB)" "$work/zeros" decode u32
measure "decode rdata:$bytes (${mib} MiB)" "$work/zeros" decode "rdata:$bytes"
measure "decode rdata:$bytes (${mib} MiB, a pipe)" "|$work/zeros" decode "rdata:$bytes"
measure "decode str:4294967295 (${mib} MiB string)" "$work/string" decode str:4294967295
measure "decode --json str:4294967295 (${mib} MiB string)" "$work/string" decode --json str:4294967295
measure "decode --hex u32 (${mib} MiB of hex)" "$work/hex" decode --hex u32
measure "decode u16 </dev/zero" /dev/zero decode u16
