#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's dnssd-ipc session (the code block after
# <!-- readme-snippet: tool-session -->) against a built tool: each `$ ` line
# is run by the shell, and what it prints, standard output and standard error
# together, must be the lines the README shows under it.
#
#   scripts/checks/readme-tool.sh [TOOL]
#
# TOOL is the dnssd-ipc program to run (CTest's docs test passes its build's);
# without it the dev preset's tool is built and run.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ $# -gt 0 ]; then
    tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
    bash scripts/setup.sh base
    cmake --preset dev >/dev/null
    cmake --build --preset dev --target dnssd-ipc >/dev/null
    tool=$PWD/build/dev/tools/dnssd-ipc
fi
[ -x "$tool" ] || { echo "readme-tool: $tool is not a program" >&2; exit 1; }
# The session runs `dnssd-ipc` by name: a directory where the name is this tool.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/run"
ln -s "$tool" "$work/bin/dnssd-ipc"
export PATH=$work/bin:$PATH
# The session shows the tool without a layouts file of the user's or the system's.
export XDG_CONFIG_HOME=$work/no-config XDG_DATA_DIRS=$work/no-data

awk '$0 == "<!-- readme-snippet: tool-session -->" { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' README.md >"$work/session.txt"
[ -s "$work/session.txt" ] || { echo "readme-tool: README.md has no tool-session snippet" >&2; exit 1; }

status=0
commands=0
# check COMMAND EXPECTED_FILE: runs one command of the session.
check() {
    commands=$((commands + 1))
    (cd "$work/run" && bash -c "$1") >"$work/actual.txt" 2>&1 || true
    if ! diff -u --label "README: \$ $1" --label "dnssd-ipc" "$2" "$work/actual.txt"; then
        status=1
    fi
}
command=
: >"$work/expected.txt"
while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
        [ -z "$command" ] || check "$command" "$work/expected.txt"
        command=${line#'$ '}
        : >"$work/expected.txt"
    else
        printf '%s\n' "$line" >>"$work/expected.txt"
    fi
done <"$work/session.txt"
[ -z "$command" ] || check "$command" "$work/expected.txt"

if [ "$status" = 0 ]; then
    echo "readme-tool: the README's session matches the tool ($commands commands)"
else
    echo "readme-tool: the README's session differs from the tool, above" >&2
fi
exit "$status"
