#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Completes command lines in a real bash, zsh or fish with the tool's
# completion for that shell loaded, and checks what the shell offers: a
# table of cases, then the subcommands, every subcommand's options and the
# FIELD and KIND names against the tool's help, so the completion cannot
# drift from the options the tool takes.
# Usage: shell_completion_test.sh bash|zsh|fish SHELL COMPLETION_DIR TOOL_COMMAND...
set -uo pipefail
kind=$1 shell=$2
completion_dir=$(cd "$3" && pwd)
shift 3
tool=("$@")
here=$(cd "$(dirname "$0")" && pwd)
command -v "$shell" >/dev/null || { echo "$kind: no $shell on this machine; skipped"; exit 77; }
status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# offered LINE: what the shell offers for LINE, completed at its end, one
# sorted line; a FIELD that takes a value is offered with its colon.
offered() (
    # In the work directory, where the file names of the cases are.
    cd "$work" || return
    case $kind in
        bash)
            # shellcheck disable=SC2016 # expanded by the inner bash
            "$shell" -c 'source "$1/dnssd-ipc"
                read -r -a COMP_WORDS <<<"$2"
                [[ $2 == *" " ]] && COMP_WORDS+=("")
                COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
                _dnssd_ipc
                printf "%s\n" "${COMPREPLY[@]}"' _ "$completion_dir" "$1"
            ;;
        zsh) timeout 20 "$shell" -f "$here/zsh_complete.zsh" "$completion_dir" "$1" | tr ' ' '\n' ;;
        fish)
            # shellcheck disable=SC2016 # expanded by fish
            timeout 20 "$shell" --no-config -c 'source $argv[1]/dnssd-ipc.fish; complete -C $argv[2]' \
                "$completion_dir" "$1" | cut -f1
            ;;
    esac | sed '/^$/d' | sort -u | paste -sd' '
)

# expect LINE OFFERED: the shell offers exactly the words of OFFERED.
expect() {
    local got want
    got=$(offered "$1")
    # shellcheck disable=SC2086 # the words of the expectation
    want=$(printf '%s\n' $2 | sed '/^$/d' | sort -u | paste -sd' ')
    if [[ $got != "$want" ]]; then
        echo "$kind: completing '$1': offered '$got', expected '$want'" >&2
        status=1
    fi
}

kinds='u32 u16 i32 i16 x32 x16 str rdata header'
touch "$work/capture.hex" "$work/capture.bin" "$work/other"
# bash offers the top-level options with the subcommands; zsh and fish
# offer options once a word starts with '-'.
subcommands='encode decode split relay replay serve dissector'
[[ $kind == bash ]] && subcommands+=' -h --help --version'
expect 'dnssd-ipc ' "$subcommands"
expect 'dnssd-ipc de' 'decode'
expect 'dnssd-ipc di' 'dissector'
expect 'dnssd-ipc encode ' 'u32: u16: str: null rdata: header:'
expect 'dnssd-ipc encode -x u32:1 h' 'header:'
expect 'dnssd-ipc decode -x ' "$kinds"
expect 'dnssd-ipc decode --max-input 9 u32 s' 'str'
expect 'dnssd-ipc decode -w ' ''
expect 'dnssd-ipc decode --direction ' 'request reply'
expect 'dnssd-ipc decode -i cap' 'capture.bin capture.hex'
expect 'dnssd-ipc split --from ' 'socat strace pcap'
expect 'dnssd-ipc split --pcap cap' 'capture.bin capture.hex'
expect 'dnssd-ipc split --from strace --traced ' 'client daemon'
expect 'dnssd-ipc split --fields u32 ' "$kinds"
expect 'dnssd-ipc split --layouts cap' 'capture.bin capture.hex'
expect 'dnssd-ipc relay --m' '--max-body --max-bytes --mode'
expect 'dnssd-ipc relay --listen r.sock --fields u32 r' 'rdata'
expect 'dnssd-ipc replay --from ' 'socat strace pcap'
expect 'dnssd-ipc serve --listen s.sock cap' 'capture.bin capture.hex'

# The help's sections, as names: the subcommands, a command's options (each
# spelling, short and long) and the FIELD or KIND table's names without
# their values.
help_subcommands() {
    "${tool[@]}" --help | awk '/^Subcommands:/ { inside = 1; next } inside && /^$/ { exit }
        inside && /^  [a-z]/ { print $1 }' | sort -u | paste -sd' '
}
help_options() {
    "${tool[@]}" "$@" --help | awk '/^Options:/ { inside = 1; next } inside && /^$/ { exit }
        inside && /^  -/ { n = split($1, spellings, ","); for (i = 1; i <= n; i++) print spellings[i] }' |
        sort -u | paste -sd' '
}
help_names() {
    "${tool[@]}" "$1" --help | awk -v heading="$2" '
        index($0, heading) == 1 { inside = 1; next }
        inside && /^$/ { exit }
        inside && /^  [a-z]/ { name = $1; sub(/[:[].*/, "", name); print name }' | sort -u | paste -sd' '
}
# same WHAT FROM_HELP LINE [LEAVE_OUT]: the shell offers for LINE what the
# help lists, leaving out the words that match the pattern LEAVE_OUT.
same() {
    local from_completion
    from_completion=$(offered "$3" | tr ' ' '\n' | sed 's/:$//' | grep -v -- "${4:-^$}" | sort -u | paste -sd' ')
    if [[ -z $2 || $2 != "$from_completion" ]]; then
        echo "$kind: $1: the help lists '$2', completing '$3' offers '$from_completion'" >&2
        status=1
    fi
}
same subcommands "$(help_subcommands)" 'dnssd-ipc ' '^-'
same 'top-level options' "$(help_options)" 'dnssd-ipc -'
for command in encode decode split relay replay serve dissector; do
    same "$command options" "$(help_options "$command")" "dnssd-ipc $command -"
done
same 'encode FIELDs' "$(help_names encode 'FIELD, ')" 'dnssd-ipc encode '
same 'decode KINDs' "$(help_names decode 'KIND, ')" 'dnssd-ipc decode '
for command in split relay; do
    same "$command --fields KINDs" "$(help_names "$command" 'KIND, ')" "dnssd-ipc $command --fields "
done
exit "$status"
