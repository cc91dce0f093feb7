#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages of packaging/debian/ from a copy of the tree, as
# a distribution would (dpkg-buildpackage -us -uc -b, without the tests, which
# the other checks run), fails on any lintian error or warning, unpacks the
# three packages into a scratch root with dpkg -x and checks them there: the
# files each one holds, the pkg-config file's flags, the tool, and the
# programs of tests/consumers built against the static and the shared library
# (scripts/checks/install-check.sh --prefix). Then runs the packages' autopkgtest
# (debian/tests) with autopkgtest's null runner, which installs them on this
# machine (through sudo unless run as root): they are purged again on the way
# out, unless they were installed before. Work files go to build/deb.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh base deb
source_dir=$PWD
work=$source_dir/build/deb
rm -rf "$work"
mkdir -p "$work/tree"

fail() {
    echo "deb-check.sh: $*" >&2
    exit 1
}

echo "== dpkg-buildpackage"
# The tree as git has it, with what is not yet committed, but no build output.
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/tree"
cp -r packaging/debian "$work/tree/debian"
(cd "$work/tree" && DEB_BUILD_OPTIONS="nocheck parallel=2" DEB_BUILD_PROFILES=nocheck \
    dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log" >&2; fail "the build failed"; }
version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
arch=$(dpkg --print-architecture)
packages=(libdnssd-ipc1 libdnssd-ipc-dev dnssd-ipc)

echo "== lintian"
lintian_status=0
lintian --fail-on error,warning "$work/dnssd-ipc_${version}_$arch.changes" >"$work/lintian.log" 2>&1 ||
    lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors or warnings, above"

echo "== the packages, unpacked into $work/root"
root=$work/root
for package in "${packages[@]}"; do
    deb=$work/${package}_${version}_$arch.deb
    [ -f "$deb" ] || fail "no $deb"
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/$package.files"
    dpkg -x "$deb" "$root"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# owns PACKAGE PATTERN...: each pattern matches a file of PACKAGE.
owns() {
    local package=$1 pattern
    shift
    for pattern in "$@"; do
        grep -qx "$pattern" "$work/$package.files" || fail "$package holds no $pattern"
    done
}
owns libdnssd-ipc1 "/usr/lib/$multiarch/libdnssd_ipc\.so\.[0-9.]*"
owns libdnssd-ipc-dev /usr/include/dnssd_ipc.h /usr/include/dnssd_ipc.hpp "/usr/lib/$multiarch/libdnssd_ipc\.a" \
    "/usr/lib/$multiarch/libdnssd_ipc\.so" "/usr/lib/$multiarch/cmake/dnssd_ipc/dnssd_ipcConfig\.cmake" \
    "/usr/lib/$multiarch/pkgconfig/dnssd_ipc\.pc" "/usr/share/man/man3/dnssd_ipc\.3\.gz"
owns dnssd-ipc /usr/bin/dnssd-ipc "/usr/share/man/man1/dnssd-ipc\.1\.gz" \
    /usr/share/bash-completion/completions/dnssd-ipc /usr/share/zsh/vendor-completions/_dnssd-ipc \
    /usr/share/fish/vendor_completions.d/dnssd-ipc.fish
# The README and the examples, in each package's documentation directory.
for package in dnssd-ipc libdnssd-ipc-dev; do
    owns "$package" "/usr/share/doc/$package/README\.md\(\.gz\)\?" \
        "/usr/share/doc/$package/examples/request_roundtrip\.c" "/usr/share/doc/$package/examples/ipc_client\.c"
done
owns dnssd-ipc "/usr/share/doc/dnssd-ipc/examples/layouts\(\.gz\)\?" \
    "/usr/share/doc/dnssd-ipc/examples/register-request\.hex\(\.gz\)\?"
# Every section-5 page of man/ goes with the tool.
for page in man/*.5; do
    [ -e "$page" ] || continue
    owns dnssd-ipc "/usr/share/man/man5/$(basename "$page")\.gz"
done
[[ $(dpkg-deb -f "$work/dnssd-ipc_${version}_$arch.deb" Depends) == *'libdnssd-ipc1 (>= '* ]] ||
    fail "dnssd-ipc does not depend on libdnssd-ipc1"

# The system's own directories: pkg-config reduces the flags to the library.
flags=$(PKG_CONFIG_PATH=$root/usr/lib/$multiarch/pkgconfig pkg-config --cflags --libs dnssd_ipc | xargs)
[ "$flags" = "-ldnssd_ipc" ] || fail "the packaged dnssd_ipc.pc gives '$flags', not '-ldnssd_ipc'"

echo "== the tool, from the scratch root"
LD_LIBRARY_PATH=$root/usr/lib/$multiarch "$root/usr/bin/dnssd-ipc" decode --hex --exact \
    --input examples/register-request.hex header u32 u32 str str str str u16 u16 rdata >/dev/null ||
    fail "the packaged dnssd-ipc fails on the sample request"

bash scripts/checks/install-check.sh --prefix "$root/usr"

echo "== autopkgtest (null runner: on this machine)"
# The null runner installs the packages with apt, as root.
as_root=()
[ "$(id -u)" = 0 ] || as_root=(sudo)
# Purged on every way out, when this run installed them.
to_purge=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        to_purge+=("$package")
done
purge() {
    [ ${#to_purge[@]} = 0 ] || "${as_root[@]}" dpkg --purge "${to_purge[@]}" >/dev/null 2>&1 || true
}
trap purge EXIT
debs=()
for package in "${packages[@]}"; do
    debs+=("$work/${package}_${version}_$arch.deb")
done
autopkgtest_status=0
"${as_root[@]}" autopkgtest --output-dir "$work/autopkgtest" "${debs[@]}" "$work/tree" -- null \
    >"$work/autopkgtest.log" 2>&1 || autopkgtest_status=$?
cat "$work/autopkgtest/summary" 2>/dev/null || true
[ "$autopkgtest_status" = 0 ] ||
    { tail -n 60 "$work/autopkgtest.log" >&2; fail "autopkgtest failed (status $autopkgtest_status)"; }
echo "deb-check.sh: the packages build lintian-clean, the consumer programs build against them, and their autopkgtest passes"
