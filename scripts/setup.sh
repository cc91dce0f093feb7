#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages of the given groups (default: base) that are
# missing; does nothing when all are there, so it is safe to run every time.
# With "base", it then fails, saying so, when the CMake found is older than the
# presets need.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || set -- base

# check_cmake: the presets' cmakeMinimumRequired, against the cmake on PATH.
check_cmake() {
    local needed found
    needed=$(sed -n 's/.*"cmakeMinimumRequired": *{"major": *\([0-9]*\), *"minor": *\([0-9]*\).*/\1.\2/p' \
        "$here/../CMakePresets.json")
    found=$(cmake --version 2>/dev/null | sed -n 's/^cmake version \([0-9.]*\).*/\1/p')
    if [ -z "$found" ] || [ "$(printf '%s\n%s\n' "$needed" "$found" | sort -V | head -n 1)" != "$needed" ]; then
        echo "setup.sh: the CMake presets need CMake $needed or later, and the cmake on PATH is" \
            "${found:-missing}. Install a newer one (a distribution's backports, Kitware's APT" \
            "repository or 'pip install cmake'), or build the library by hand with CMake 3.20 or" \
            "later as the README's 'Build and install' shows." >&2
        exit 1
    fi
}

missing=()
for group in "$@"; do
    found=0
    while read -r entry_group package; do
        [ "$entry_group" = "$group" ] || continue
        found=1
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done < <(grep -v '^#' "$here/packages.txt")
    if [ "$found" = 0 ]; then
        echo "setup.sh: no package group '$group'" >&2
        exit 2
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup.sh: installing ${missing[*]}"
    sudo=()
    [ "$(id -u)" = 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -q
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi
for group in "$@"; do
    [ "$group" != base ] || check_cmake
done
