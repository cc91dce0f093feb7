#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Loads the bash completion in bash and checks what it offers, case by case
# (bash offers options beside the operands, as zsh and fish do not);
# shell_completion_test.sh checks its names, with zsh's and fish's, against
# the tool's help.
# Usage: completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$1
# shellcheck source=/dev/null
source "$completion"
status=0

# expect "WORDS..." "OFFERED...": completes the last of WORDS.
expect() {
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _dnssd_ipc
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ')
    local want
    want=$(printf '%s\n' $2 | sort | paste -sd' ')
    if [[ $got != "$want" ]]; then
        echo "completing '$1': offered '$got', expected '$want'" >&2
        status=1
    fi
}

expect 'dnssd-ipc ' 'encode decode split relay replay serve dissector -h --help --version'
expect 'dnssd-ipc de' 'decode'
expect 'dnssd-ipc di' 'dissector'
expect 'dnssd-ipc dissector ' '--layouts --no-layouts -h --help'
expect 'dnssd-ipc encode ' 'u32: u16: str: null rdata: header:'
expect 'dnssd-ipc encode -x u32:1 h' 'header:'
expect 'dnssd-ipc encode --h' '--hex --help'
expect 'dnssd-ipc decode -x ' 'u32 u16 i32 i16 x32 x16 str rdata header'
expect 'dnssd-ipc decode --max-input 9 u32 s' 'str'
expect 'dnssd-ipc decode --j' '--json'
expect 'dnssd-ipc decode -w ' ''
expect 'dnssd-ipc split --from ' 'socat strace pcap'
expect 'dnssd-ipc split --from strace --traced ' 'client daemon'
expect 'dnssd-ipc split --m' '--max-bytes --max-body'
split_options='-x --hex --from --traced -j --json -i --input -w --width --max-bytes --utf8 --max-body --fields
    --layouts --no-layouts --direction --pcap -h --help'
expect 'dnssd-ipc split ' "$split_options"
expect 'dnssd-ipc split -j ' "$split_options"
expect 'dnssd-ipc split --fields u32 ' 'u32 u16 i32 i16 x32 x16 str rdata header'
expect 'dnssd-ipc split --fields u32 s' 'str'
expect 'dnssd-ipc relay --m' '--max-body --max-bytes --mode'
expect 'dnssd-ipc relay --p' '--pcap'
expect 'dnssd-ipc relay --listen r.sock --fields u32 r' 'rdata'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/capture.hex" "$work/capture.bin" "$work/other"
expect "dnssd-ipc decode -i $work/cap" "$work/capture.bin $work/capture.hex"
expect "dnssd-ipc split --layouts $work/cap" "$work/capture.bin $work/capture.hex"
expect 'dnssd-ipc decode --direction ' 'request reply'
expect 'dnssd-ipc split -x --direction r' 'request reply'
expect 'dnssd-ipc split --no' '--no-layouts'

exit "$status"
