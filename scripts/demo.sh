#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the project optimised and runs its main job: the dnssd-ipc tool
# decodes a service-registration request as a client would send it, each
# field by its name in examples/layouts. The build's progress goes to
# standard error (a counter on a terminal); the decoded request, then where
# the tool is, to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh base
log=$(mktemp)
trap 'rm -f "$log"' EXIT
started=$SECONDS

# build STEP COMMAND...: runs one step of the build, showing ninja's [done/total]
# counter as it goes on a terminal, and the whole output only if it fails.
build() {
    local step=$1 line
    shift
    echo "demo.sh: $step" >&2
    if ! "$@" 2>&1 | tee "$log" | while IFS= read -r line; do
        if [ -t 2 ] && [[ $line =~ ^\[([0-9]+/[0-9]+)\] ]]; then
            printf '\r  [%s]' "${BASH_REMATCH[1]}" >&2
        fi
    done; then
        [ -t 2 ] && echo >&2
        cat "$log" >&2
        echo "demo.sh: failed: $*" >&2
        exit 1
    fi
    [ -t 2 ] && printf '\r\033[K' >&2
    return 0
}
build "configuring the release build in build/release" cmake --preset release
build "building it (the library, the tool and the examples; a minute at most)" cmake --build --preset release
echo "demo.sh: built in $((SECONDS - started)) s; examples/register-request.hex, decoded:" >&2
echo >&2

tool=build/release/tools/dnssd-ipc
"$tool" decode --hex --exact --layouts examples/layouts --input examples/register-request.hex
echo
echo "The tool is $tool. To run the README's session as written, put it on your PATH:"
echo "  export PATH=\"$PWD/${tool%/*}:\$PATH\""
