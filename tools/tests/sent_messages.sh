# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the capture tests. expect_sent_messages TOOL SPLIT_TEXT
# CLIENT_SENT LISTENER_SENT WORK checks that split's text of a capture holds,
# per direction and in order, exactly the four messages each example wrote
# (which split reads from the bytes it wrote), calling the test's `fail`
# otherwise. WORK is a directory for its files.

# The entries of direction |$1| in split's text, numbered from 1 as a
# stream of their own, without connection, direction and timestamp.
one_direction() {
    awk -v want="$1" '
        /^message / { keep = ($5 == want); if (keep) printf "message %d  offset %s\n", ++n, $7; next }
        keep { print }'
}

expect_sent_messages() {
    local tool=$1 split=$2 work=$5 direction sent count
    for direction in request reply; do
        if [ "$direction" = request ]; then sent=$3; else sent=$4; fi
        "$tool" split --input "$sent" >"$work/expected.txt" || fail "split of what the $direction side sent failed"
        one_direction "$direction" <"$split" >"$work/actual.txt"
        count=$(grep -c '^message ' "$work/expected.txt")
        [ "$count" -eq 4 ] || fail "the $direction side sent $count messages, not 4"
        diff -u "$work/expected.txt" "$work/actual.txt" >&2 || fail "the ${direction}s differ from those sent"
    done
}
