#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the seed corpus of fuzz_hex (fuzz/corpus/hex/) with the real dump
# programs: each sample dumped by xxd, hexdump and od in every form the reader
# reads, and in the forms it refuses by name, each after the harness's mode
# byte (even: read the rest as text). Run again after changing the forms;
# it rewrites its own files and keeps those merged in from fuzzing runs.
set -euo pipefail
cd "$(dirname "$0")/.."
out=fuzz/corpus/hex
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A message (the example register request), text and binary mixed, runs of
# equal lines for '*', and one byte.
grep -o '[0-9a-fA-F]\{2\}' examples/register-request.hex | xxd -r -p >"$work/message"
printf '\0\0\0\1\0\0\0 Hello, world! a message\0\7\377\020' >"$work/mixed"
head -c 40 /dev/zero >>"$work/mixed"
{ printf 'abcdefghijklmnop'; head -c 80 /dev/zero; printf 'tail'; } >"$work/repeats"
printf 'A' >"$work/byte"

forms=(
    "xxd" "xxd -g 1" "xxd -g 3" "xxd -g 4" "xxd -g 8" "xxd -c 7" "xxd -c 32" "xxd -u" "xxd -a"
    "xxd -e" "xxd -e -g 2" "xxd -e -g 8" "xxd -e -c 12" "xxd -p"
    "hexdump -C" "hd" "od -t x1" "od -A d -t x1" "od -A d -t x1z" "od -A x -t x1z"
    # Refused, each by its name.
    "xxd -b" "hexdump" "od -x" "od -b" "od -t x4"
)
for sample in message mixed repeats byte; do
    for form in "${forms[@]}"; do
        name=$(printf '%s' "$form" | tr -c 'a-zA-Z0-9' '_')
        { printf '\052'; $form <"$work/$sample"; } >"$out/${name}_$sample"
    done
    # Dumps that start past offset 0.
    if [ "$sample" != byte ]; then
        { printf '\052'; xxd -s 3 "$work/$sample"; } >"$out/xxd_s_$sample"
        { printf '\052'; od -j 9 -t x1z "$work/$sample"; } >"$out/od_j_$sample"
        { printf '\052'; od -A d -j 9 -t x1 "$work/$sample"; } >"$out/od_A_d_j_$sample"
    fi
    # The same bytes for the harness's own dumps (odd mode bytes).
    for mode in 1 3 5 7 11 19 35 67; do
        { printf "\\$(printf '%03o' "$mode")"; cat "$work/$sample"; } >"$out/own_${mode}_$sample"
    done
done
printf '\0520005 6162\n00\n' >"$out/plain"
printf '\05200000000: 41  A\n*\n100000000: 41  A\n' >"$out/star"
