# SPDX-License-Identifier: MIT
# fish completion for dnssd-ipc: its subcommands, their options, and the names
# of the FIELDs encode writes and the KINDs decode, split --fields and relay
# --fields read. fish loads it on demand from a vendor_completions.d
# directory (Debian's /usr/share/fish/vendor_completions.d is one).

set -l subcommands encode decode split relay replay serve dissector
set -l kinds u32 u16 i32 i16 x32 x16 str rdata header

# Operands are FIELDs and KINDs, not files: files only where an option takes one.
complete -c dnssd-ipc -f
complete -c dnssd-ipc -n "not __fish_seen_subcommand_from $subcommands" -s h -l help -d 'Print the help and exit'
complete -c dnssd-ipc -n "not __fish_seen_subcommand_from $subcommands" -l version -d 'Print the version and exit'
complete -c dnssd-ipc -n "not __fish_seen_subcommand_from $subcommands" -a encode -d 'Write FIELDs to standard output'
complete -c dnssd-ipc -n "not __fish_seen_subcommand_from $subcommands" -a decode -d 'Read KINDs from a message and print them'
complete -c dnssd-ipc -n "not __fish_seen_subcommand_from $subcommands" -a split -d 'Split a stream of whole messages and print each'
complete -c dnssd-ipc -n "not __fish_seen_subcommand_from $subcommands" -a relay -d "Relay a Unix socket to the daemon's, printing every message"
complete -c dnssd-ipc -n "not __fish_seen_subcommand_from $subcommands" -a replay -d 'Replay a saved conversation against a daemon, comparing replies'
complete -c dnssd-ipc -n "not __fish_seen_subcommand_from $subcommands" -a serve -d 'Stand in for the daemon, answering from a saved conversation'
complete -c dnssd-ipc -n "not __fish_seen_subcommand_from $subcommands" -a dissector -d 'Write a Lua dissector of --pcap files for Wireshark and tshark'

# Options every subcommand takes, and those of the readers' output.
for command in $subcommands
    complete -c dnssd-ipc -n "__fish_seen_subcommand_from $command" -s h -l help -d 'Print the help and exit'
end
for command in decode split relay replay serve
    complete -c dnssd-ipc -n "__fish_seen_subcommand_from $command" -s j -l json -d 'Print JSON'
end
for command in decode split relay replay serve dissector
    set -l when "__fish_seen_subcommand_from $command"
    complete -c dnssd-ipc -n $when -l layouts -r -F -d 'Read each message by its layout in FILE'
    complete -c dnssd-ipc -n $when -l no-layouts -d 'Read no layouts file'
end
for command in decode split relay serve
    set -l when "__fish_seen_subcommand_from $command"
    complete -c dnssd-ipc -n $when -s w -l width -x -d 'Bytes a line of a long block or string'
    complete -c dnssd-ipc -n $when -l max-bytes -x -d 'Show the first N bytes of each block or string'
end
for command in decode split
    set -l when "__fish_seen_subcommand_from $command"
    complete -c dnssd-ipc -n $when -s x -l hex -d 'Read hex text or a hex dump'
    complete -c dnssd-ipc -n $when -s i -l input -r -F -d "Read FILE ('-' for standard input)"
    complete -c dnssd-ipc -n $when -l utf8 -d "Show strings' valid UTF-8 as text"
    complete -c dnssd-ipc -n $when -l direction -x -a 'request reply' -d "The messages' direction"
end
for command in split relay
    set -l when "__fish_seen_subcommand_from $command"
    complete -c dnssd-ipc -n $when -l fields -d 'Read each body as these KINDs'
    # KINDs after --fields.
    complete -c dnssd-ipc -n "$when; and __fish_contains_opt fields" -a "$kinds"
end
for command in split relay
    complete -c dnssd-ipc -n "__fish_seen_subcommand_from $command" -l pcap -r -F -d 'Write every message to FILE as a packet'
end
for command in split relay replay serve
    complete -c dnssd-ipc -n "__fish_seen_subcommand_from $command" -l max-body -x -d 'Skip a body whose datalen is over BYTES'
end

# encode: every FIELD but null takes a value after its colon.
complete -c dnssd-ipc -n '__fish_seen_subcommand_from encode' -s x -l hex -d 'Write hex on one line instead of raw bytes'
complete -c dnssd-ipc -n '__fish_seen_subcommand_from encode' -a 'u32: u16: str: rdata: header:'
complete -c dnssd-ipc -n '__fish_seen_subcommand_from encode' -a null -d 'An absent string'

# decode
complete -c dnssd-ipc -n '__fish_seen_subcommand_from decode' -s e -l exact -d 'Fail on bytes left over or a wrong datalen'
complete -c dnssd-ipc -n '__fish_seen_subcommand_from decode' -l max-input -x -d 'Fail on a message larger than BYTES'
complete -c dnssd-ipc -n '__fish_seen_subcommand_from decode' -a "$kinds"

# split, replay and serve read captures.
for command in split replay serve
    set -l when "__fish_seen_subcommand_from $command"
    complete -c dnssd-ipc -n $when -l from -x -a 'socat strace pcap' -d 'Read a capture'
    complete -c dnssd-ipc -n $when -l traced -x -a 'client daemon' -d 'With --from strace: the side traced'
end

# relay, and its stand-ins
complete -c dnssd-ipc -n '__fish_seen_subcommand_from relay replay' -l connect -r -F -d "The daemon's socket PATH"
complete -c dnssd-ipc -n '__fish_seen_subcommand_from relay serve' -l listen -r -F -d 'Make the socket PATH for clients'
complete -c dnssd-ipc -n '__fish_seen_subcommand_from relay serve' -s q -l quiet -d 'Print only what goes wrong'
complete -c dnssd-ipc -n '__fish_seen_subcommand_from relay serve' -l mode -x -d 'Permissions of the listening socket, in octal'
complete -c dnssd-ipc -n '__fish_seen_subcommand_from relay' -l save -x -a '(__fish_complete_directories)' -d "Write each connection's streams to DIR"

# replay and serve: CAPTUREs are relay --save directories, or capture files with --from.
for command in replay serve
    set -l when "__fish_seen_subcommand_from $command"
    complete -c dnssd-ipc -n $when -F
    complete -c dnssd-ipc -n $when -l ignore -x -d 'Leave the fields NAME,... out of every comparison'
    complete -c dnssd-ipc -n $when -l timing -d 'Keep the recorded times between messages'
    complete -c dnssd-ipc -n $when -l speed -x -d 'With --timing: play X times as fast'
end
complete -c dnssd-ipc -n '__fish_seen_subcommand_from replay' -l no-wait -d "Send each connection's requests at once"
complete -c dnssd-ipc -n '__fish_seen_subcommand_from replay' -l sequential -d 'Replay one connection after another'
complete -c dnssd-ipc -n '__fish_seen_subcommand_from replay' -l timeout -x -d 'Wait at most SECONDS for a reply'
complete -c dnssd-ipc -n '__fish_seen_subcommand_from serve' -l strict -d 'Close a connection whose request matches no recorded one'
