#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the ldns that the fuzz harnesses link: Debian's own source package
# of the libldns-dev installed here (its patches applied), compiled with $CC
# and $CFLAGS, which carry the sanitizer flags, so that a memory error inside
# ldns stops a harness as one in the tool's code does. A static library and
# its headers go in PREFIX; a second run with the same version and flags
# does nothing.
#
#   CC=clang CFLAGS=-fsanitize=address,undefined bash fuzz/sanitized-ldns.sh PREFIX
#
# The source comes through apt from the machine's own Debian sources, read
# as deb-src into a private list: the system's apt configuration is not
# touched. Needs dpkg-dev (dpkg-source) and libssl-dev, as Debian's build.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
: "${CC:?}"
prefix=$(mkdir -p "$1" && cd "$1" && pwd)
version=$(dpkg-query -W -f='${source:Version}' libldns-dev 2>/dev/null) ||
    { echo "sanitized-ldns.sh: libldns-dev is not installed (scripts/setup.sh base)" >&2; exit 1; }
stamp="ldns $version, CC=$CC, CFLAGS=${CFLAGS:-}"
if [ -f "$prefix/lib/libldns.a" ] && [ "$(cat "$prefix/stamp" 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi
work=$prefix/work
rm -rf "${work:?}" "${prefix:?}/lib" "${prefix:?}/include" "${prefix:?}/stamp"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache" "$work/apt/sources.list.d"

# Every Debian source the machine installs from, as a source of source packages.
: >"$work/apt/sources.list"
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$work/apt/sources.list"
fi
for list in /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] && sed -n 's/^deb \(.*\)$/deb-src \1/p' "$list" >>"$work/apt/sources.list"
done
for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] && sed 's/^Types:.*/Types: deb-src/' "$list" >"$work/apt/sources.list.d/$(basename "$list")"
done
apt=(apt-get -q -o "Dir::Etc::SourceList=$work/apt/sources.list"
    -o "Dir::Etc::SourceParts=$work/apt/sources.list.d" -o "Dir::State::Lists=$work/apt/lists"
    -o "Dir::Cache=$work/apt/cache" -o APT::Sandbox::User=root)
"${apt[@]}" update >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
(cd "$work" && "${apt[@]}" source --download-only "ldns=$version") >>"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    echo "sanitized-ldns.sh: cannot fetch Debian's source package ldns $version" >&2
    exit 1
}
(cd "$work" && dpkg-source --no-check -x ldns_*.dsc source) >>"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; exit 1; }

# Debian's configure flags, less the programs, the shared library and the run path.
cd "$work/source"
./configure CC="$CC" CFLAGS="-O1 -g ${CFLAGS:-}" LDFLAGS="${CFLAGS:-}" --prefix="$prefix" \
    --disable-shared --with-pic --disable-rpath --enable-ed25519 --disable-ldns-config \
    --without-drill --without-examples --without-pyldns --without-p5-dns-ldns >"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log" >&2; exit 1; }
if ! { make -j"${JOBS:-6}" lib && make install-h install-lib; } >>"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    exit 1
fi
rm -rf "$work"
printf '%s\n' "$stamp" >"$prefix/stamp"
echo "sanitized-ldns.sh: ldns $version in $prefix"
