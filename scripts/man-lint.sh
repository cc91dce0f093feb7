#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The man pages of man/ must pass `mandoc -Tlint` with no message at any
# level, style included, save those about cross-references to other pages
# ("referenced manual not found", "outdated mandoc.db lacks ..."), which
# depend on the pages this machine has installed, not on the page. Also
# checks that dnssd_ipc.3 names every function that dnssd_ipc.h exports and
# gives each its synopsis, so a new function cannot go undocumented, and that
# its examples compile against the header. CTest's docs tests run it (CC is
# the build's C compiler); run on its own, it installs mandoc first.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v mandoc >/dev/null || bash scripts/setup.sh base

shopt -s nullglob
pages=(man/*.[1-9])
[ ${#pages[@]} -gt 0 ] || { echo "man-lint: no pages in man/" >&2; exit 1; }
status=0

echo "== mandoc -Tlint (${#pages[@]} pages)"
for page in "${pages[@]}"; do
    # mandoc exits non-zero for any message; the messages themselves decide.
    messages=$(mandoc -Tlint "$page" 2>&1 |
        grep -v -e ': STYLE: referenced manual not found: ' -e ': outdated mandoc.db lacks .* entry' || true)
    if [ -n "$messages" ]; then
        printf '%s\n' "$messages" >&2
        status=1
    fi
    # The page must also render: a page mandoc cannot format yields no text.
    if [ -z "$(mandoc -Tutf8 "$page" 2>/dev/null)" ]; then
        echo "man-lint: $page renders to nothing" >&2
        status=1
    fi
done

echo "== every exported function in dnssd_ipc.3"
mapfile -t functions < <(sed -n 's/^DNSSD_IPC_\(API\|CODEC\) .*[ *]\([A-Za-z_][A-Za-z0-9_]*\)(.*$/\2/p' src/dnssd_ipc.h)
[ ${#functions[@]} -gt 0 ] || { echo "man-lint: found no exported function in src/dnssd_ipc.h" >&2; exit 1; }
for function in "${functions[@]}"; do
    grep -Eq "^\.Nm $function( ,)?$" man/dnssd_ipc.3 ||
        { echo "man-lint: dnssd_ipc.3 does not list $function in its NAME section" >&2; status=1; }
    grep -q "^\.Fn $function \"" man/dnssd_ipc.3 ||
        { echo "man-lint: dnssd_ipc.3 gives no synopsis of $function" >&2; status=1; }
done

echo "== the examples of dnssd_ipc.3 compile"
# Its literal blocks under EXAMPLES, in order, as the body of one C99 function.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
    printf '#include <stdint.h>\n#include <string.h>\n#include "dnssd_ipc.h"\nint example(void);\nint example(void) {\n'
    awk '/^\.Sh / { examples = ($2 == "EXAMPLES") }
        examples && /^\.Bd -literal/ { literal = 1; next }
        literal && /^\.Ed/ { literal = 0; next }
        literal { print }' man/dnssd_ipc.3
    printf 'return 0;\n}\n'
} >"$work/examples.c"
grep -q ConvertHeaderBytes "$work/examples.c" || { echo "man-lint: no examples found in dnssd_ipc.3" >&2; status=1; }
"${CC:-cc}" -std=c99 -pedantic -Wall -Wextra -Werror -Wno-unused-variable -I src -c "$work/examples.c" \
    -o "$work/examples.o" || { echo "man-lint: the examples of dnssd_ipc.3 do not compile" >&2; status=1; }

if [ "$status" = 0 ]; then
    echo "man-lint: clean (${#pages[@]} pages, ${#functions[@]} functions)"
else
    echo "man-lint: findings above" >&2
fi
exit "$status"
