#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The man pages of man/ must pass `mandoc -Tlint` with no message at any
# level, style included, save those about cross-references to other pages
# ("referenced manual not found", "outdated mandoc.db lacks ..."), which
# depend on the pages this machine has installed, not on the page; and no
# quote macro may stand on the line of another, inside it. Also checks that
# dnssd_ipc.3 names every function that dnssd_ipc.h exports and
# gives each its synopsis, so a new function cannot go undocumented, and that
# the examples of dnssd_ipc.3 (C99) and dnssd_ipc.hpp.3 (C++17) compile
# against the headers. CTest's docs tests run it (CC is
# the build's C compiler); run on its own, it installs mandoc first.
set -euo pipefail
cd "$(dirname "$0")/../.."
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

echo "== no quote macro inside another"
# A quote macro (Dq, Sq, Qq, Ql) encloses the rest of its line, other macros
# included: a second one on the line is nested in the first, and
# `.Dq a , Dq b` renders as "a, "b"". mandoc -Tlint accepts it; give each
# quoted word a line of its own.
nested=$(awk '/^\./ {
        quotes = 0
        for (i = 1; i <= NF; i++) if ($i ~ /^\.?(Dq|Sq|Qq|Ql)$/) quotes++
        if (quotes > 1) print FILENAME ":" FNR ": " $0
    }' "${pages[@]}")
if [ -n "$nested" ]; then
    printf '%s\n' "$nested" | sed 's/$/  (a quote macro nested in another: one a line)/' >&2
    status=1
fi

echo "== every exported function in dnssd_ipc.3"
mapfile -t functions < <(bash scripts/checks/api-functions.sh)
[ ${#functions[@]} -gt 0 ] || { echo "man-lint: found no exported function in src/dnssd_ipc.h" >&2; exit 1; }
for function in "${functions[@]}"; do
    grep -Eq "^\.Nm $function( ,)?$" man/dnssd_ipc.3 ||
        { echo "man-lint: dnssd_ipc.3 does not list $function in its NAME section" >&2; status=1; }
    grep -q "^\.Fn $function \"" man/dnssd_ipc.3 ||
        { echo "man-lint: dnssd_ipc.3 gives no synopsis of $function" >&2; status=1; }
done

echo "== the examples of dnssd_ipc.3 and dnssd_ipc.hpp.3 compile"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# example_source PAGE HEADERS...: the literal blocks under the page's EXAMPLES,
# in order, as the body of one function that returns an int.
example_source() {
    local page=$1
    shift
    printf '#include <%s>\n' "$@"
    printf 'int example(void);\nint example(void) {\n'
    awk '/^\.Sh / { examples = ($2 == "EXAMPLES") }
        examples && /^\.Bd -literal/ { literal = 1; next }
        literal && /^\.Ed/ { literal = 0; next }
        literal { print }' "$page"
    printf 'return 0;\n}\n'
}
example_source man/dnssd_ipc.3 stdint.h string.h dnssd_ipc.h >"$work/examples.c"
example_source man/dnssd_ipc.hpp.3 cstdint string_view vector dnssd_ipc.hpp >"$work/examples_cxx.cpp"
for example in examples.c:ConvertHeaderBytes examples_cxx.cpp:size_counter; do
    grep -q "${example#*:}" "$work/${example%:*}" ||
        { echo "man-lint: no examples found for ${example%:*}" >&2; status=1; }
done
"${CC:-cc}" -std=c99 -pedantic -Wall -Wextra -Werror -Wno-unused-variable -I src -c "$work/examples.c" \
    -o "$work/examples.o" || { echo "man-lint: the examples of dnssd_ipc.3 do not compile" >&2; status=1; }
"${CXX:-c++}" -std=c++17 -pedantic -Wall -Wextra -Werror -Wno-unused-variable -Wno-unused-but-set-variable -I src -c "$work/examples_cxx.cpp" \
    -o "$work/examples_cxx.o" || { echo "man-lint: the examples of dnssd_ipc.hpp.3 do not compile" >&2; status=1; }

if [ "$status" = 0 ]; then
    echo "man-lint: clean (${#pages[@]} pages, ${#functions[@]} functions)"
else
    echo "man-lint: findings above" >&2
fi
exit "$status"
