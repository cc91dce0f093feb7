#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the shared library's ABI against the committed baseline
# abi/libdnssd_ipc.abi, the ABI of the first release of this major version:
# builds libdnssd_ipc.so with debug information and compares the two with
# abidiff. Fails when a function is removed or its signature changes, when a
# type the functions use (message_header) changes its size or layout, or when
# the soname changes. Added functions are reported but allowed.
#
#   scripts/checks/abi-check.sh            check
#   scripts/checks/abi-check.sh --update   rewrite the baseline (only at a new major version)
#
# Work files go to build/abi.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh base abi
baseline=abi/libdnssd_ipc.abi
build=build/abi
mkdir -p build

update=no
case ${1:-} in
    --update) update=yes ;;
    "") ;;
    *) echo "usage: $0 [--update]" >&2; exit 2 ;;
esac

# The library as a distribution would ship it: optimised, with debug
# information for abidw, whose source paths are made relative to the tree. No
# project warnings flags: they do not touch the ABI.
prefix_map=-fdebug-prefix-map=$PWD=.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map" \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DBUILD_TESTING=OFF \
    -DDNSSD_IPC_BUILD_TOOLS=OFF -DDNSSD_IPC_BUILD_EXAMPLES=OFF >"$build.log" 2>&1 ||
    { cat "$build.log" >&2; exit 1; }
cmake --build "$build" >>"$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }
# The file the development link leads to: libdnssd_ipc.so.X.Y.Z of this version.
library=$(readlink -f "$build/libdnssd_ipc.so")
[ -f "$library" ] || { echo "abi-check: no libdnssd_ipc.so in $build" >&2; exit 1; }

# No build paths or source locations in the baseline: it must not depend on
# where it was built, and abidiff does not compare them.
abidw_options=(--no-corpus-path --no-show-locs --no-comp-dir-path)

if [ "$update" = yes ]; then
    mkdir -p abi
    abidw "${abidw_options[@]}" --out-file "$baseline" "$library"
    echo "abi-check: wrote $baseline from $library"
    exit 0
fi

[ -f "$baseline" ] || { echo "abi-check: no baseline $baseline (scripts/checks/abi-check.sh --update writes it)" >&2; exit 1; }
echo "== abidiff $baseline $library"
set +e
abidiff --no-added-syms "$baseline" "$library"
result=$?
set -e
# abidiff's status is a bit set: 1 error, 2 usage error, 4 the ABI changed,
# 8 the change is incompatible. With added symbols left out of the report,
# any change that remains breaks programs built against the baseline.
if [ "$result" = 0 ]; then
    echo "abi-check: the ABI matches $baseline"
    exit 0
fi
if [ $((result & 3)) != 0 ]; then
    echo "abi-check: abidiff failed to compare (status $result)" >&2
else
    echo "abi-check: the ABI differs from $baseline (abidiff status $result); see DEVELOPING.md, \"The ABI\"" >&2
fi
exit 1
